// A count with its noun, as the tools print counts: "1 question",
// "2 questions", "0 errors".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline std::string Counted(std::size_t count, std::string_view noun) {
    return std::to_string(count) + " " + std::string(noun) + (count == 1 ? "" : "s");
}
