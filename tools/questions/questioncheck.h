// What makes a question record unfit for the door, and the checks of a whole
// question file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "game/questionrecord.h"

struct Problem {
    bool error = true;  // false: a warning, which does not fail the run
    std::string place;  // "FILE:LINE" or "FILE: record N"
    std::string message;
};

std::string FormatProblem(const Problem& problem);
bool HasErrors(const std::vector<Problem>& problems);

// A problem inside one record. Field 0 and 1 are the question lines, 2 to 5
// the answers, -1 the record as a whole.
struct FieldProblem {
    bool error;
    int field;
    std::string message;
};

constexpr int kRecordField = -1;
constexpr int kAnswerField = 2;

std::vector<FieldProblem> CheckRecord(const QuestionRecord& record);

// Pairs (later, earlier) of records that ask the same question, compared by
// their letters and digits alone: case, punctuation and blanks aside.
std::vector<std::pair<std::size_t, std::size_t>> FindDuplicateQuestions(const std::vector<QuestionRecord>& records);

struct QuestionFile {
    std::vector<QuestionRecord> records;
    std::vector<Problem> problems;
};

// Decodes every whole record of a question file and checks it; records are
// counted from 1 in the messages.
QuestionFile ReadQuestionFile(std::string_view bytes, const std::string& name);

std::vector<std::uint8_t> EncodeQuestionFile(const std::vector<QuestionRecord>& records);

// A line's marker sits in its first character position whatever its length.
enum class LineShow { Text, Hidden, Empty };
template <std::size_t N>
LineShow ShowOf(const CountedString<N>& line) {
    if (line.chars[0] == '\\') return LineShow::Hidden;
    if (line.chars[0] == ';') return LineShow::Empty;
    return LineShow::Text;
}
