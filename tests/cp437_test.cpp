// Code page 437 as UTF-8: what the screen shows and what a terminal gets.
#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

// Runs single bytes and one short string through the code page 437 conversion in both control
// modes; bytes below 32 and byte 127 differ between the modes, the others give the same text in
// both.
TEST(Cp437ToUtf8, ControlsAreTheScreensSymbolsOrStayControls) {
    struct Case {
        std::string byte, glyph, kept;
    };
    const Case cases[] = {
        {std::string(1, '\0'), " ", std::string(1, '\0')},  // the screen shows 0 as a blank
        {"\x01", "\u263A", "\x01"},
        {"\x0D", "\u266A", "\r"},
        {"\x1B", "\u2190", "\x1B"},
        {"\x1F", "\u25BC", "\x1F"},
        {"\x7F", "\u2302", "\x7F"},
        {" ", " ", " "},
        {"~", "~", "~"},
        {"\x80", "\u00C7", "\u00C7"},
        {"\xB0", "\u2591", "\u2591"},
        {"\xFF", "\u00A0", "\u00A0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c.byte[0])));
        EXPECT_EQ(Cp437ToUtf8(c.byte, Cp437Controls::Glyphs), c.glyph);
        EXPECT_EQ(Cp437ToUtf8(c.byte, Cp437Controls::Kept), c.kept);
    }
    std::string appended = "x";
    // The x already in the string must survive, and C9 becomes one three-byte UTF-8 character.
    AppendCp437AsUtf8(appended, "\x1B[0m\xC9", Cp437Controls::Kept);
    EXPECT_EQ(appended, "x\x1B[0m\u2554");
}

}  // namespace
