// The number syntax of every number line in the door's text files: blanks
// trimmed, then a whole number or 0. Checked against an independent reading
// with std::from_chars.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/numbertext.h"
#include "fuzz/fuzzvisit.h"

namespace {

// Leading blanks, a sign, decimal digits up to 2147483647 or "$" and hex
// digits up to 32 bits, and nothing else.
std::optional<std::int32_t> Reference(std::string_view text) {
    text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
    bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
    bool hex = !text.empty() && text[0] == '$';
    if (hex) text.remove_prefix(1);
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, hex ? 16 : 10);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (magnitude > (hex ? 0xFFFFFFFFu : 2147483647u)) return std::nullopt;
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 255) return -1;
    const String255 text(Bytes(data, size));

    String255 trimmed = TrimSpaces(text);
    std::string_view t = trimmed.View();
    Require(t.empty() || (t.front() != ' ' && t.back() != ' '));
    Require(text.View().find(t) != std::string_view::npos);
    Require(TrimSpaces(trimmed) == trimmed);

    std::optional<std::int32_t> expected = Reference(text.View());
    std::int32_t value = 12345;
    Require(ParseWholeNumber(text, value) == expected.has_value());
    Require(value == expected.value_or(12345));
    Require(StrToIntOrZero(text) == expected.value_or(0));
    return 0;
}
