/*
 * Turns questions from foreign files into the text of a question source. Add passes each one
 * through Fit, which converts, wraps and checks it; a failure becomes a counted warning, a success
 * is kept with its origin. Finish then drops repeats, groups the rest by category, deals the right
 * answers over the four places and writes the text. records_ and kept_ grow together and share
 * their indexes. Finish is to be called once, after the last Add, because it moves the warnings
 * out and adds the repeats to the skip count.
 */
#include "tools/questions/questionimport.h"

#include <algorithm>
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

// Line breaks and tabs are already blanks when control codes are looked for, so only others, such
// as escape, turn a text away. Only the first problem found is given.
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
        // A lone marker is the form CheckRecord accepts for a line left out.
        record.QuestionLines[1] = "\\";
        return std::nullopt;
    }
    // The blank itself is not stored, so it may stand at index 60, right after a full first line.
    // The last possible blank also leaves the second line shortest: if that is too long, no
    // earlier break helps. The longest text that can fit is 121 characters, 60 + 1 + 60.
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
    // Set before CheckRecord, which reports anything but a digit 1 to 4 as an error; PutRightAt
    // changes it later.
    record.CorrectAnswer = '1';
    // What is left to find concerns the question lines: a marker at the start of one.
    std::vector<FieldProblem> problems = CheckRecord(record);
    // Any finding turns the question away, a warning as well as an error.
    if (!problems.empty()) return problems.front().message;
    return std::nullopt;
}

// The right answer moved to `place` (0 to 3), the wrong ones keeping their order.
void PutRightAt(QuestionRecord& record, int place) {
    // Expects the right answer in front, as Fit leaves it. For place 2, R a b c becomes a R b c,
    // then a b R c, and CorrectAnswer becomes '3'.
    for (int i = 0; i < place; ++i) std::swap(record.Answers[i], record.Answers[i + 1]);
    record.CorrectAnswer = static_cast<char>('1' + place);
}

// A name fit for a comment line: no line breaks or control characters.
std::string CommentText(const std::string& text) {
    std::string out;
    // Squeezed turns line breaks into blanks first; one left in would end the comment and put the
    // rest of the name on a source line of its own.
    for (char c : Squeezed(text))
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) out += c;
    return out;
}

}  // namespace

std::uint32_t QuestionImporter::TextIndex(const std::string& text) {
    // The size before the push is the index a new text will get; for a known text emplace changes
    // nothing and the old index is returned.
    auto [it, fresh] = textIndex_.emplace(text, static_cast<std::uint32_t>(texts_.size()));
    if (fresh) texts_.push_back(text);
    return it->second;
}

std::string QuestionImporter::Place(std::size_t file, int line) const {
    return names_[file] + ":" + std::to_string(line);
}

void QuestionImporter::Skip(Problem problem) {
    // The count goes on past the limit, so that Finish can tell how many warnings were left out.
    if (skipped_++ < kListedSkips) skips_.push_back(std::move(problem));
}

void QuestionImporter::Add(const ForeignQuestion& q, std::size_t file) {
    QuestionRecord record;
    if (std::optional<std::string> problem = Fit(q, record)) {
        Skip({false, Place(file, q.line), "skipped: " + *problem});
        return;
    }
    std::string category = CommentText(q.category);
    if (category.empty()) category = std::filesystem::path(names_[file]).stem().string();
    records_.push_back(record);
    kept_.push_back(
        {static_cast<std::uint32_t>(file), TextIndex(category), TextIndex(CommentText(q.difficulty)), q.line});
}

ImportedSource QuestionImporter::Finish(std::uint64_t seed) {
    ImportedSource result;
    std::vector<bool> repeated(kept_.size(), false);
    // The earlier question of a pair is the first of its kind and so is never marked itself, which
    // leaves exactly one of each.
    for (auto [later, earlier] : FindDuplicateQuestions(records_)) {
        Skip({false, Place(kept_[later].file, kept_[later].line),
              "skipped: it asks the same question as " + Place(kept_[earlier].file, kept_[earlier].line)});
        repeated[later] = true;
    }
    result.skipped = skipped_;
    // With 1003 skipped, 1000 warnings are listed and one more line speaks for the other 3.
    if (skipped_ > kListedSkips)
        skips_.push_back({false, names_.size() == 1 ? names_[0] : "import",
                          Counted(skipped_ - kListedSkips, "more question") + " skipped, not listed"});
    result.problems = std::move(skips_);
    std::size_t taken = std::count(repeated.begin(), repeated.end(), false);
    // The text stays empty here, but the skip count and the warnings are already in the result.
    if (taken == 0) return result;

    // Grouped by category, in the order the categories first come.
    std::vector<std::uint32_t> categories;
    std::map<std::uint32_t, std::vector<std::size_t>> byCategory;
    for (std::size_t i = 0; i < kept_.size(); ++i) {
        if (repeated[i]) continue;
        auto& group = byCategory[kept_[i].category];
        // An empty group means that the category comes for the first time. The map's own order
        // will not do: it follows texts_, where a text may have got its index earlier as a
        // difficulty or from a repeated question.
        if (group.empty()) categories.push_back(kept_[i].category);
        group.push_back(i);
    }
    std::string from;
    for (const std::string& name : names_) from += (from.empty() ? "" : ", ") + name;
    result.text = "# Imported by tbqquestions from " + from + ": " + Counted(taken, "question") + ", " +
                  std::to_string(result.skipped) + " skipped.\n" +
                  "# Review them, then build: tbqquestions build THIS-FILE -o TBQUOMBL.DAT\n";
    std::uint64_t draw = seed;
    // Shuffled anew before the first of every four questions: places 2, 0, 3, 1 make the next four
    // right answers 3, 1, 4, 2. Each draw feeds the next, so the same seed and input give the same
    // source.
    int places[4] = {0, 1, 2, 3};
    for (std::uint32_t category : categories) {
        result.text += "\n# category: " + texts_[category] + "\n";
        for (std::size_t i : byCategory[category]) {
            // Each run of four questions has the right answer once at each place.
            if (result.taken % 4 == 0)
                for (int p = 3; p > 0; --p) std::swap(places[p], places[(draw = SplitMix64(draw)) % (p + 1)]);
            QuestionRecord record = records_[i];
            // The count runs on across categories, so a run of four may begin in one and end in
            // another.
            PutRightAt(record, places[result.taken++ % 4]);
            const std::string& difficulty = texts_[kept_[i].difficulty];
            result.text += "\n# " + Place(kept_[i].file, kept_[i].line) +
                           (difficulty.empty() ? "" : ", " + difficulty) + "\n" + FormatQuestionBlock(record);
        }
    }
    return result;
}

ImportedSource ImportQuestions(const std::vector<ForeignFile>& files, const std::vector<std::string>& names,
                               std::uint64_t seed) {
    // names[f] must belong to files[f], since the importer knows a file only by its index.
    QuestionImporter importer(names);
    for (std::size_t f = 0; f < files.size(); ++f)
        for (const ForeignQuestion& q : files[f].questions) importer.Add(q, f);
    return importer.Finish(seed);
}
