// Code page 437, the PC's character set, and its Unicode glyphs.
#pragma once

#include <cstddef>
#include <optional>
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

// A text a sysop wrote in a setting, as code page 437: well-formed UTF-8 is
// converted, other bytes are taken as code page 437 already. Nothing when
// a character of the UTF-8 has no byte in code page 437.
std::optional<std::string> SettingToCp437(std::string_view text);

// What bytes 0 to 31 and 127 become on the way to UTF-8; every other byte is
// its glyph either way.
enum class Cp437Controls {
    Glyphs,  // the symbols the PC's screen draws for them (0 as a blank): text as the screen shows it
    Kept,    // themselves: a stream for a terminal, which acts on them
};

// Code page 437 bytes as UTF-8.
void AppendCp437AsUtf8(std::string& out, std::string_view bytes, Cp437Controls controls);
std::string Cp437ToUtf8(std::string_view bytes, Cp437Controls controls);
