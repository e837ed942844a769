#include "tools/questions/questionimport.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/cp437.h"
#include "tools/common/plural.h"
#include "tools/questions/cp437text.h"
#include "tools/questions/plaintext.h"
#include "tools/questions/questionorder.h"
#include "tools/questions/questionsource.h"

namespace {

constexpr std::size_t kLineWidth = 60, kAnswerWidth = 30;

// Runs of blanks and line breaks as one blank, none at either end.
std::string Squeezed(std::string_view text) {
    std::string out;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!blank)
            out += c;
        else if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// A foreign text in code page 437, or why it cannot be one.
struct Fitted {
    std::string bytes;
    std::string problem;
};

Fitted InCodePage(const std::string& utf8, const std::string& what) {
    Cp437Text text = Utf8ToCp437Plain(Squeezed(utf8));
    if (!text.problems.empty()) return {"", what + ": " + text.problems.front()};
    for (char c : text.bytes) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", byte);
        return {"", what + " holds the control code " + hex};
    }
    // A plain form may bring blanks of its own.
    std::string bytes = Squeezed(text.bytes);
    if (bytes.empty()) return {"", what + " is empty"};
    return {bytes, ""};
}

// The question on one line, or on two broken at the last blank that lets the
// first hold 60 characters.
std::optional<std::string> WrapQuestion(const std::string& text, QuestionRecord& record) {
    std::string length = std::to_string(text.size());
    if (text.size() <= kLineWidth) {
        record.QuestionLines[0].Assign(text);
        record.QuestionLines[1] = "\\";
        return std::nullopt;
    }
    std::size_t blank = text.rfind(' ', kLineWidth);
    if (blank == std::string::npos)
        return "the question is " + length + " characters long, with no blank to break it at within 60";
    if (text.size() - blank - 1 > kLineWidth)
        return "the question is " + length + " characters long, more than two lines of 60 hold";
    record.QuestionLines[0].Assign(text.substr(0, blank));
    record.QuestionLines[1].Assign(text.substr(blank + 1));
    return std::nullopt;
}

// What the door would ask, or why the question cannot be taken; the right
// answer is put first.
std::optional<std::string> Fit(const ForeignQuestion& q, QuestionRecord& record) {
    if (!q.unusable.empty()) return q.unusable;
    Fitted question = InCodePage(q.question, "the question");
    if (!question.problem.empty()) return question.problem;
    if (std::optional<std::string> problem = WrapQuestion(question.bytes, record)) return problem;
    std::vector<std::string> answers = {q.right};
    answers.insert(answers.end(), q.wrong.begin(), q.wrong.end());
    auto name = [](std::size_t i) {
        return i == 0 ? std::string("the right answer") : "wrong answer " + std::to_string(i);
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        Fitted answer = InCodePage(answers[i], name(i));
        if (!answer.problem.empty()) return answer.problem;
        if (answer.bytes.size() > kAnswerWidth)
            return name(i) + " \"" + Cp437ToUtf8(answer.bytes, Cp437Controls::Glyphs) + "\" is " +
                   std::to_string(answer.bytes.size()) + " characters long; at most 30 fit";
        for (std::size_t k = 0; k < i; ++k)
            if (LowerAscii(record.Answers[k].Str()) == LowerAscii(answer.bytes)) return name(i) + " repeats " + name(k);
        record.Answers[i].Assign(answer.bytes);
    }
    record.CorrectAnswer = '1';
    // What is left to find concerns the question lines: a marker at the start of one.
    std::vector<FieldProblem> problems = CheckRecord(record);
    if (!problems.empty()) return problems.front().message;
    return std::nullopt;
}

// The right answer moved to `place` (0 to 3), the wrong ones keeping their order.
void PutRightAt(QuestionRecord& record, int place) {
    for (int i = 0; i < place; ++i) std::swap(record.Answers[i], record.Answers[i + 1]);
    record.CorrectAnswer = static_cast<char>('1' + place);
}

// A name fit for a comment line: no line breaks or control characters.
std::string CommentText(const std::string& text) {
    std::string out;
    for (char c : Squeezed(text))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

struct Taken {
    QuestionRecord record;
    std::string place, category, difficulty;
};

}  // namespace

ImportedSource ImportQuestions(const std::vector<ForeignFile>& files, const std::vector<std::string>& names,
                               std::uint64_t seed) {
    ImportedSource result;
    std::vector<Taken> taken;
    for (std::size_t f = 0; f < files.size(); ++f) {
        for (const ForeignQuestion& q : files[f].questions) {
            Taken t{{}, names[f] + ":" + std::to_string(q.line), CommentText(q.category), CommentText(q.difficulty)};
            if (t.category.empty()) t.category = std::filesystem::path(names[f]).stem().string();
            if (std::optional<std::string> problem = Fit(q, t.record)) {
                result.problems.push_back({false, t.place, "skipped: " + *problem});
                ++result.skipped;
            } else {
                taken.push_back(t);
            }
        }
    }
    std::vector<QuestionRecord> records;
    for (const Taken& t : taken) records.push_back(t.record);
    std::vector<bool> repeated(taken.size(), false);
    for (auto [later, earlier] : FindDuplicateQuestions(records)) {
        result.problems.push_back(
            {false, taken[later].place, "skipped: it asks the same question as " + taken[earlier].place});
        repeated[later] = true;
        ++result.skipped;
    }

    // Grouped by category, in the order the categories first come.
    std::vector<std::string> categories;
    std::map<std::string, std::vector<const Taken*>> byCategory;
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (repeated[i]) continue;
        auto& group = byCategory[taken[i].category];
        if (group.empty()) categories.push_back(taken[i].category);
        group.push_back(&taken[i]);
    }
    std::string body;
    std::uint64_t draw = seed;
    int places[4] = {0, 1, 2, 3};
    for (const std::string& category : categories) {
        body += "\n# category: " + category + "\n";
        for (const Taken* t : byCategory[category]) {
            // Each run of four questions has the right answer once at each place.
            if (result.taken % 4 == 0)
                for (int i = 3; i > 0; --i) std::swap(places[i], places[(draw = SplitMix64(draw)) % (i + 1)]);
            QuestionRecord record = t->record;
            PutRightAt(record, places[result.taken++ % 4]);
            body += "\n# " + t->place + (t->difficulty.empty() ? "" : ", " + t->difficulty) + "\n" +
                    FormatQuestionBlock(record);
        }
    }
    if (result.taken == 0) return result;
    std::string from;
    for (const std::string& name : names) from += (from.empty() ? "" : ", ") + name;
    result.text = "# Imported by tbqquestions from " + from + ": " + Counted(result.taken, "question") + ", " +
                  std::to_string(result.skipped) + " skipped.\n" +
                  "# Review them, then build: tbqquestions build THIS-FILE -o TBQUOMBL.DAT\n" + body;
    return result;
}
