// The top-ten list and its two bulletin files.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/countedstring.h"

struct TopTenTable {
    String255 TopTenLines[10];
    std::uint8_t TopTenPercent[10] = {};
};
extern TopTenTable topTen;
// Every entry the initial line with percentage 0.
void ResetTopTen();

void EnterTopTen();
bool QualifiesForTopTen(std::int32_t percentage);
// Ranks the table and replaces both bulletins; false when the plain one
// (the list other callers see) could not be replaced.
bool WriteTopTenFiles();
String255 ZeroPad2(const String255& text);
String255 DateString();

// The second heading line of the bulletins and the review, and the line of
// an entry nobody holds yet.
constexpr std::string_view TopTenHeading = "             - Top Ten Review -";
constexpr std::string_view InitialTopTenLine = "  0% .................YOUR NAME COULD BE HERE";

// Fills the table from the plain bulletin: the two heading lines dropped, up
// to ten list lines (entries without a line keep theirs), then every entry's
// percentage from its line. Returns the open's DOS error; on an error the
// lines are left as they were.
std::uint16_t LoadTopTen();
// The percentage at the start of a list line, in 8 bits.
std::uint8_t PercentOfLine(const String255& line);

// Every writer of the bulletins, in every door process, holds this lock
// while it reads, changes and replaces them. Returns whether it is held;
// when it cannot be had in reasonable time the caller goes on without it.
bool LockTopTen();
void UnlockTopTen();
