// The top-ten list and its two bulletin files.
#pragma once

#include <cstdint>

#include "common/countedstring.h"

struct TopTenTable {
    String255 TopTenLines[10];
    std::uint8_t TopTenPercent[10] = {};
};
extern TopTenTable topTen;
void ResetTopTen();

void EnterTopTen();
bool QualifiesForTopTen(std::int32_t percentage);
void WriteTopTenFiles();
String255 IntToStr(std::int32_t value);
String255 ZeroPad2(const String255& text);
String255 DateString();
