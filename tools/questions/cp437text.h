// Text between the UTF-8 of question sources and the code page 437 bytes of
// the question file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct Cp437Text {
    std::string bytes;
    // One entry for each character code page 437 cannot hold and each broken
    // UTF-8 sequence; nothing is dropped or replaced without a word.
    std::vector<std::string> problems;
};

Cp437Text Utf8ToCp437(std::string_view utf8);
// The same, but a character that code page 437 lacks becomes its usual plain
// form where it has one: curly quotes straight ones, dashes "-", "…" "...",
// other blanks a blank, letters with marks the PC lacks the letter ("ō" "o",
// "ł" "l"); invisible ones (a soft hyphen, a direction mark) go. The rest
// are problems, as above.
Cp437Text Utf8ToCp437Plain(std::string_view utf8);

// "U+00E9 (é)"; controls only by their number, so a message never carries them.
std::string NameCodePoint(char32_t cp);
