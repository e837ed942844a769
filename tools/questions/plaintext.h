// Small helpers for the tool's texts. They touch ASCII alone, so they serve
// UTF-8 and code page 437 alike.
#pragma once

#include <string>
#include <string_view>

// Without blanks and tabs at either end.
inline std::string_view Trimmed(std::string_view text) {
    std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The letters A to Z in lower case, every other byte as it is.
inline std::string LowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}
