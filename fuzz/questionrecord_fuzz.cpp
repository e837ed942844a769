// One 247-byte question record: decoding never reads or keeps more than a
// field holds, and a decoded record encodes to bytes that decode the same.
#include <algorithm>
#include <cstring>

#include "fuzz/fuzzvisit.h"
#include "game/questionrecord.h"

namespace {

template <std::size_t N>
bool SameText(const CountedString<N>& a, const CountedString<N>& b) {
    return a.length <= N && a.View() == b.View();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t bytes[kQuestionRecordSize] = {};
    std::memcpy(bytes, data, std::min<std::size_t>(size, kQuestionRecordSize));
    QuestionRecord record = DecodeQuestionRecord(bytes);

    std::uint8_t again[kQuestionRecordSize];
    EncodeQuestionRecord(record, again);
    QuestionRecord back = DecodeQuestionRecord(again);
    for (int i = 0; i < 2; ++i) Require(SameText(record.QuestionLines[i], back.QuestionLines[i]));
    for (int i = 0; i < 4; ++i) Require(SameText(record.Answers[i], back.Answers[i]));
    Require(record.CorrectAnswer == back.CorrectAnswer);
    // The marker position is the field's first character byte, as stored.
    Require(record.QuestionLines[0][0] == static_cast<char>(bytes[1]));
    Require(record.QuestionLines[1][0] == static_cast<char>(bytes[62]));
    return 0;
}
