// Code page 437, the PC's character set, and its Unicode glyphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The glyph the PC draws for each byte (controls as their symbols, 0 as a blank).
extern const char32_t kCp437ToUnicode[256];

// The byte for a code point: printable ASCII as itself, controls (below 32 and 127)
// as themselves, every other glyph of the table as its byte; -1 when code page 437
// has no such character.
int UnicodeToCp437(char32_t cp);

void AppendUtf8(std::string& out, char32_t cp);

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when the
// bytes there are not a well-formed sequence (overlong forms and surrogates
// included).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp);

// Code page 437 for a UTF-8 terminal: ASCII, controls included, as itself
// (the terminal acts on them), every other byte as its glyph.
void AppendTerminalUtf8(std::string& out, std::string_view bytes);
