#include "tools/questions/cp437text.h"

#include <cstdio>

#include "platform/cp437.h"

namespace {

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when the
// bytes there are not a well-formed sequence (overlong forms and surrogates
// included).
std::size_t DecodeUtf8(std::string_view text, std::size_t pos, char32_t& cp) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    char32_t min;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

}  // namespace

std::string NameCodePoint(char32_t cp) {
    std::string name = "U+" + Hex(cp, 4);
    if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return name;
    name += " (";
    AppendUtf8(name, cp);
    return name + ")";
}

Cp437Text Utf8ToCp437(std::string_view utf8) {
    Cp437Text result;
    for (std::size_t pos = 0; pos < utf8.size();) {
        char32_t cp;
        std::size_t length = DecodeUtf8(utf8, pos, cp);
        if (length == 0) {
            result.problems.push_back("byte 0x" + Hex(static_cast<unsigned char>(utf8[pos]), 2) +
                                      " at column " + std::to_string(pos + 1) + " is not valid UTF-8");
            ++pos;
            continue;
        }
        int byte = UnicodeToCp437(cp);
        if (byte < 0)
            result.problems.push_back(NameCodePoint(cp) + " has no code page 437 character");
        else
            result.bytes += static_cast<char>(byte);
        pos += length;
    }
    return result;
}

std::string Cp437ToUtf8(std::string_view bytes) {
    std::string utf8;
    for (char c : bytes) AppendUtf8(utf8, kCp437ToUnicode[static_cast<unsigned char>(c)]);
    return utf8;
}
