// Code page 437, the PC's character set, and its Unicode glyphs.
#pragma once

#include <string>

// The glyph the PC draws for each byte (controls as their symbols, 0 as a blank).
extern const char32_t kCp437ToUnicode[256];

// The byte for a code point: printable ASCII as itself, controls (below 32 and 127)
// as themselves, every other glyph of the table as its byte; -1 when code page 437
// has no such character.
int UnicodeToCp437(char32_t cp);

void AppendUtf8(std::string& out, char32_t cp);
