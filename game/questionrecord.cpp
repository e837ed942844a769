// The question record as it lies on disk: six counted strings and the digit
// of the right answer.
#include "game/questionrecord.h"

#include <cstring>

namespace {

constexpr std::size_t kAnswerOffset = 2 * 61;
constexpr std::size_t kCorrectAnswerOffset = kAnswerOffset + 4 * 31;
static_assert(kCorrectAnswerOffset + 1 == kQuestionRecordSize);

// All N character bytes are kept, not only the counted ones: the door tests a
// line's marker in its first character position whatever the length says.
template <std::size_t N>
CountedString<N> DecodeField(const std::uint8_t* field) {
    CountedString<N> text;
    text.length = field[0] <= N ? field[0] : static_cast<std::uint8_t>(N);
    std::memcpy(text.chars, field + 1, N);
    return text;
}

// Bytes past the length are written as zeros, so the same record always gives
// the same bytes.
template <std::size_t N>
void EncodeField(const CountedString<N>& text, std::uint8_t* field) {
    std::size_t length = text.length <= N ? text.length : N;
    field[0] = static_cast<std::uint8_t>(length);
    std::memcpy(field + 1, text.chars, length);
    std::memset(field + 1 + length, 0, N - length);
}

}  // namespace

QuestionRecord DecodeQuestionRecord(const std::uint8_t (&bytes)[kQuestionRecordSize]) {
    QuestionRecord record;
    for (int i = 0; i < 2; ++i) record.QuestionLines[i] = DecodeField<60>(bytes + 61 * i);
    for (int i = 0; i < 4; ++i) record.Answers[i] = DecodeField<30>(bytes + kAnswerOffset + 31 * i);
    record.CorrectAnswer = static_cast<char>(bytes[kCorrectAnswerOffset]);
    return record;
}

void EncodeQuestionRecord(const QuestionRecord& record, std::uint8_t (&bytes)[kQuestionRecordSize]) {
    for (int i = 0; i < 2; ++i) EncodeField(record.QuestionLines[i], bytes + 61 * i);
    for (int i = 0; i < 4; ++i) EncodeField(record.Answers[i], bytes + kAnswerOffset + 31 * i);
    bytes[kCorrectAnswerOffset] = static_cast<std::uint8_t>(record.CorrectAnswer);
}
