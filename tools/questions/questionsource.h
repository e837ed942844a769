// The question source: the UTF-8 text in which people write questions.
//
// One question per block; blocks are separated by blank lines. A block holds
// one or two question lines and then four answers, the right one marked with a
// leading "*". Lines whose first non-blank character is "#" are comments; a
// comment "# category: NAME" puts the questions after it in that category
// (without one a question's category is the source's file name, less its
// directory and extension).
// Blanks at either end of a line are not part of the text; a text written
// between double quotes is taken exactly as it stands between them, which
// is how a text with outer blanks, an empty text, or one that begins with "#"
// or "*" is written. A question of one line gets "\" (left out) as its second
// line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "game/questionrecord.h"
#include "tools/questions/questioncheck.h"

struct SourceQuestion {
    QuestionRecord record;
    int lines[6] = {};  // source line of each field, as numbered by FieldProblem
    std::string category;
};

struct QuestionSource {
    std::vector<SourceQuestion> questions;
    std::vector<Problem> problems;
};

QuestionSource ParseQuestionSource(std::string_view text, const std::string& name);

// Source text that ParseQuestionSource turns back into the same records, byte
// for byte once encoded, for every record that CheckRecord passes.
std::string FormatQuestionSource(const std::vector<QuestionRecord>& records, const std::string& title);
// One record's block: its question lines and answers, no blank line around.
std::string FormatQuestionBlock(const QuestionRecord& record);
