/*
 * Converts between 32-bit integers and counted strings. ParseWholeNumber skips leading blanks
 * only, so text that may end in blanks has to go through TrimSpaces first.
 */
#include "common/numbertext.h"

#include <string>
#include <string_view>

String255 IntToStr(std::int32_t value) { return String255(std::to_string(value)); }

String255 TrimSpaces(const String255& text) {
    std::string_view view = text.View();
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    return String255(view);
}

bool ParseWholeNumber(const String255& text, std::int32_t& value) {
    std::string_view view = text.View();
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    bool negative = false;
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    bool hex = !view.empty() && view.front() == '$';
    if (hex) view.remove_prefix(1);
    // Blank text, a lone sign or a lone "$" is no number.
    if (view.empty()) return false;

    // Hexadecimal is a 32-bit pattern; decimal must fit the positive range.
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : 2147483647u;
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (char c : view) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else if (hex && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else
            return false;
        magnitude = magnitude * base + digit;
        // Checked after each digit, so magnitude stays below 2^36 and cannot overflow however long
        // the text is.
        if (magnitude > limit) return false;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    // Negating the unsigned pattern avoids signed overflow: "-$10" gives -16, and an unsigned
    // "$FFFFFFFF" becomes -1 below. Decimal "-2147483648" never gets here, as its magnitude is
    // over the limit.
    if (negative) pattern = 0u - pattern;
    value = static_cast<std::int32_t>(pattern);
    return true;
}

std::int32_t StrToIntOrZero(const String255& text) {
    std::int32_t value = 0;
    return ParseWholeNumber(text, value) ? value : 0;
}
