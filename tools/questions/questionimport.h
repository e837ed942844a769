// Questions kept in other formats (Open Trivia Database JSON, CSV), turned
// into a question source for a sysop to review and build.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tools/questions/questioncheck.h"

// One question as a foreign file gives it, in UTF-8.
struct ForeignQuestion {
    int line = 0;  // where it begins in its file
    std::string category, difficulty;
    std::string question, right;
    std::vector<std::string> wrong;
    std::string unusable;  // why it cannot be taken, when the reader knows already
};

struct ForeignFile {
    std::vector<ForeignQuestion> questions;
    std::vector<Problem> problems;  // errors that stop the file being read at all
};

// Where a reader hands each question as it comes to it.
using TakeQuestion = std::function<void(const ForeignQuestion&)>;

// The Open Trivia Database's JSON: an object whose "results" list holds the
// questions (what its API answers), or that list alone. Each question has
// "category", "type", "difficulty", "question", "correct_answer" and
// "incorrect_answers", with HTML entities, or all of them in base64 or in
// URL encoding; the encoding is told apart question by question. Only the
// type "multiple" has four answers; "boolean" (true or false) questions are
// unusable.
ForeignFile ReadOpenTriviaJson(std::string_view text, const std::string& name);

// CSV after RFC 4180 (fields in double quotes may hold commas, line breaks
// and doubled quotes): a question, four answers, the right one (1 to 4, A to
// D, or its text) and, if wanted, a category. A first row whose first field
// is "question" is a header and not read. The questions are handed on one by
// one; the file's errors are returned.
std::vector<Problem> ReadQuestionCsv(std::string_view text, const std::string& name, const TakeQuestion& take);
ForeignFile ReadQuestionCsv(std::string_view text, const std::string& name);

struct ImportedSource {
    std::string text;  // the source, empty when no question could be taken
    std::size_t taken = 0, skipped = 0;
    std::vector<Problem> problems;  // a warning for each skipped question
};

// The questions that fit the door, grouped by category (a question without
// one takes its file's name, less directory and extension), as one source. A
// question is wrapped at a blank onto a second line where it needs one;
// characters code page 437 lacks take their plain forms; a question that
// still does not fit, or that repeats an earlier one, is skipped with a
// warning at its line. The right answers are dealt over 1 to 4, each of the
// four once in every four questions, in an order that the seed decides.
ImportedSource ImportQuestions(const std::vector<ForeignFile>& files, const std::vector<std::string>& names,
                               std::uint64_t seed);

// The same, a question at a time as the readers hand them on: only the
// questions that fit are kept, and the warnings of the first kListedSkips
// questions skipped (the rest are counted), so that the memory grows with
// what is taken, not with the files.
class QuestionImporter {
   public:
    static constexpr std::size_t kListedSkips = 1000;
    explicit QuestionImporter(std::vector<std::string> names) : names_(std::move(names)) {}
    void Add(const ForeignQuestion& question, std::size_t file);
    ImportedSource Finish(std::uint64_t seed);

   private:
    struct Kept {
        std::uint32_t file, category, difficulty;  // the latter two in texts_
        int line;
    };
    std::uint32_t TextIndex(const std::string& text);
    std::string Place(std::size_t file, int line) const;
    void Skip(Problem problem);

    std::vector<std::string> names_;
    std::vector<QuestionRecord> records_;
    std::vector<Kept> kept_;
    std::vector<std::string> texts_;  // each category and difficulty once
    std::map<std::string, std::uint32_t> textIndex_;
    std::vector<Problem> skips_;
    std::size_t skipped_ = 0;
};
