// One record of the question file, 247 bytes, as it lies on disk.
#pragma once

#include <cstdint>

#include "common/countedstring.h"

constexpr std::uint16_t kQuestionRecordSize = 247;

struct QuestionRecord {
    CountedString<60> QuestionLines[2];
    CountedString<30> Answers[4];
    char CorrectAnswer = '1';
};

// A length byte beyond its field gives the whole field and no more.
QuestionRecord DecodeQuestionRecord(const std::uint8_t (&bytes)[kQuestionRecordSize]);
void EncodeQuestionRecord(const QuestionRecord& record, std::uint8_t (&bytes)[kQuestionRecordSize]);
