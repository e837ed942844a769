// The host's drop file: who the caller is and how the caller is connected.
#pragma once

#include <cstdint>

#include "common/countedstring.h"

struct DropFileState {
    String255 DropFileName;
};
extern DropFileState dropFile;

void FindDropFile();
void ReadDropFile();
[[noreturn]] void DropFileMissing();
std::uint16_t ConnectRate();
String255 TrimSpaces(const String255& text);
std::int32_t StrToIntOrZero(const String255& text);
// The number syntax of StrToIntOrZero, telling a text that is no number
// apart from 0 (the limit file needs the difference). False leaves value.
bool ParseWholeNumber(const String255& text, std::int32_t& value);
