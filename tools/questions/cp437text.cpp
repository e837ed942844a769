#include "tools/questions/cp437text.h"

#include <cstdio>

#include "platform/cp437.h"

namespace {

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
