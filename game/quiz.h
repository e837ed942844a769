// The question file and the quiz loop.
#pragma once

#include <cstdint>

#include "common/countedstring.h"
#include "game/questionrecord.h"

// Time-outs in a row after which the quiz ends.
constexpr std::uint8_t kTimeoutLimit = 13;

void AskQuestions();
void GetAnswer(char& key, const String255& allowed);
void ShowElapsed();
String255 PadRight(const String255& text, std::uint8_t width);
