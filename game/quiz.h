// The question file and the quiz loop.
#pragma once

#include <cstdint>

#include "common/countedstring.h"

constexpr std::uint16_t kQuestionRecordSize = 247;

struct QuestionRecord {
    CountedString<60> QuestionLines[2];
    CountedString<30> Answers[4];
    char CorrectAnswer;
};

// A record as it lies in the file.
QuestionRecord DecodeQuestionRecord(const std::uint8_t (&bytes)[kQuestionRecordSize]);

void AskQuestions();
void GetAnswer(char& key, const String255& allowed);
void ShowElapsed();
String255 PadRight(const String255& text, std::uint8_t width);
