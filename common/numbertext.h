// Numbers in the door's counted strings, both ways: the number lines of the
// text files it reads and the numbers it shows and writes.
#pragma once

#include <cstdint>

#include "common/countedstring.h"

String255 IntToStr(std::int32_t value);
String255 TrimSpaces(const String255& text);
// Leading blanks, a sign, then decimal digits up to 2147483647 or "$" and
// hex digits up to 32 bits; anything else is no number. False leaves value
// (the limit file tells a text that is no number apart from 0).
bool ParseWholeNumber(const String255& text, std::int32_t& value);
// The number syntax of every number line: 0 for a text that is no number.
std::int32_t StrToIntOrZero(const String255& text);
