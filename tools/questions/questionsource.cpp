/*
 * Turns question text into records and records back into text. ParseQuestionSource trims the
 * lines, gathers them into blocks and hands each finished block to BlockParser, which adds a
 * question and its problems to the QuestionSource being built. Parsing goes on after a bad line,
 * so one run collects the problems of the whole text, and a caller must look at them before using
 * the questions. The formatting functions quote and mark fields so that the parser reads them
 * back.
 */
#include "tools/questions/questionsource.h"

#include <filesystem>
#include <optional>

#include "platform/cp437.h"
#include "tools/common/plural.h"
#include "tools/questions/cp437text.h"
#include "tools/questions/plaintext.h"

namespace {

struct SourceLine {
    int number;
    std::string_view text;
};

// Takes off one pair at most, so a text that itself has quotes at both ends survives inside a
// second pair. A lone quote is left alone.
std::string_view Unquoted(std::string_view text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

// These are the texts the parser would change or misread when bare: it would trim them, take them
// for a comment or a mark, strip their quotes, or end the block at an empty line.
bool NeedsQuotes(std::string_view text) {
    return text.empty() || text.front() == ' ' || text.back() == ' ' || text.front() == '#' || text.front() == '*' ||
           (text.size() >= 2 && text.front() == '"' && text.back() == '"');
}

class BlockParser {
   public:
    BlockParser(const std::string& name, QuestionSource& source) : name_(name), source_(source) {}

    void Parse(const std::vector<SourceLine>& block, const std::string& category) {
        // Leaves questionLines at 1 or 2, the places a record has for them. A block of another
        // size adds a problem but no question.
        if (block.size() < 5 || block.size() > 6) {
            Error(block.front().number, "a question needs one or two question lines and four answers; this one has " +
                                            Counted(block.size(), "line"));
            return;
        }
        SourceQuestion question;
        question.category = category;
        std::size_t questionLines = block.size() - 4;
        for (std::size_t i = 0; i < questionLines; ++i) {
            if (block[i].text.front() == '*')
                Error(block[i].number,
                      "only an answer can be marked right with \"*\"; quote a question line "
                      "that begins with it");
            Convert(block[i], question.record.QuestionLines[i], "question line");
            question.lines[i] = block[i].number;
        }
        // The filled-in field has no line of its own, so its problems are placed at the first.
        if (questionLines == 1) {
            question.record.QuestionLines[1] = "\\";
            question.lines[1] = block[0].number;
        }
        int marked = 0;
        for (int i = 0; i < 4; ++i) {
            SourceLine answer = block[questionLines + i];
            if (answer.text.front() == '*') {
                answer.text = Trimmed(answer.text.substr(1));
                // The first mark decides; later ones only raise the count for the error below. A
                // mark on the third answer (i = 2) stores '3'.
                if (marked++ == 0) question.record.CorrectAnswer = static_cast<char>('1' + i);
            }
            Convert(answer, question.record.Answers[i], "answer");
            question.lines[kAnswerField + i] = answer.number;
        }
        if (marked != 1)
            Error(block.front().number, marked == 0 ? "no answer is marked right with \"*\""
                                                    : std::to_string(marked) + " answers are marked right; mark one");
        // A problem of the whole record has no entry in lines, so it is placed at the block's
        // first line.
        for (const FieldProblem& p : CheckRecord(question.record))
            source_.problems.push_back(
                {p.error, Place(p.field == kRecordField ? block.front().number : question.lines[p.field]), p.message});
        source_.questions.push_back(question);
    }

   private:
    // The length is measured without the quotes and in code page 437, where a character is one
    // byte: "é" is two bytes in UTF-8 but counts as one here.
    template <std::size_t N>
    void Convert(const SourceLine& line, CountedString<N>& field, const std::string& what) {
        Cp437Text text = Utf8ToCp437(Unquoted(line.text));
        for (const std::string& problem : text.problems) Error(line.number, problem);
        if (text.bytes.size() > N)
            Error(line.number, what + " is " + std::to_string(text.bytes.size()) + " characters long; at most " +
                                   std::to_string(N) + " fit on the caller's screen");
        field.Assign(text.bytes);
    }

   public:
    std::string Place(int line) const { return name_ + ":" + std::to_string(line); }
    void Error(int line, const std::string& message) { source_.problems.push_back({true, Place(line), message}); }

   private:
    const std::string& name_;
    QuestionSource& source_;
};

// The name of a comment "# category: NAME" ("category" in any case), or
// nothing when the comment is another one.
std::optional<std::string_view> CategoryOf(std::string_view comment) {
    // The comment must begin with "#", which the first cut drops. "# Category: Music" gives
    // "Music"; "# category:" gives an empty name, which the caller tells apart from nothing.
    constexpr std::string_view kKey = "category:";
    comment = Trimmed(comment.substr(1));
    if (LowerAscii(comment.substr(0, kKey.size())) != kKey) return std::nullopt;
    return Trimmed(comment.substr(kKey.size()));
}

template <std::size_t N>
std::string SourceText(const CountedString<N>& text) {
    // A marker counts whatever the length byte says; written out it becomes the text itself.
    if (text.length == 0 && ShowOf(text) != LineShow::Text) return std::string(1, text.chars[0]);
    std::string utf8 = Cp437ToUtf8(text.View(), Cp437Controls::Glyphs);
    return NeedsQuotes(utf8) ? '"' + utf8 + '"' : utf8;
}

}  // namespace

QuestionSource ParseQuestionSource(std::string_view text, const std::string& name) {
    QuestionSource source;
    BlockParser parser(name, source);
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<SourceLine> block;
    std::string category = std::filesystem::path(name).stem().string(), blockCategory;
    int number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        line = Trimmed(line);
        if (line.empty()) {
            if (!block.empty()) parser.Parse(block, blockCategory);
            block.clear();
        } else if (line.front() == '#') {
            if (std::optional<std::string_view> named = CategoryOf(line)) {
                if (named->empty())
                    parser.Error(number, "\"# category:\" needs a name after it");
                else
                    category = *named;
            }
        } else {
            // Fixed at the block's first line, so a category comment in the middle of a block
            // takes effect from the next block.
            if (block.empty()) blockCategory = category;
            block.push_back({number, line});
        }
    }
    if (!block.empty()) parser.Parse(block, blockCategory);
    return source;
}

// The title must be a single line, since only its first line stands behind the "#".
std::string FormatQuestionSource(const std::vector<QuestionRecord>& records, const std::string& title) {
    std::string text = "# " + title + "\n";
    for (std::size_t r = 0; r < records.size(); ++r)
        text += "\n# record " + std::to_string(r + 1) + "\n" + FormatQuestionBlock(records[r]);
    return text;
}

std::string FormatQuestionBlock(const QuestionRecord& record) {
    std::string text = SourceText(record.QuestionLines[0]) + "\n";
    const auto& second = record.QuestionLines[1];
    // The parser puts "\" back for a missing second line. A longer hidden line is written out, or
    // its other bytes would be lost.
    if (!(ShowOf(second) == LineShow::Hidden && second.length <= 1)) text += SourceText(second) + "\n";
    for (int i = 0; i < 4; ++i)
        text += (record.CorrectAnswer == '1' + i ? "* " : "  ") + SourceText(record.Answers[i]) + "\n";
    return text;
}
