// The text-file layer: lines over whichever device a file is bound to.
// Lines end with CR LF when written; when read, a line ends at CR (one LF
// right after it is skipped) and Ctrl-Z or the end of the data ends the file.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/countedstring.h"
#include "sharedtext/sharedtext.h"

// Open for input (Reset) or create/empty for output (Rewrite): 0 or the DOS error.
std::uint16_t TextReset(TextFileRecord& file);
std::uint16_t TextRewrite(TextFileRecord& file);
// Output to a new file that takes the place of the named one (the file a
// link there points at) only when it is closed with TextCloseReplacing and
// every block reached it; until then readers see the old one. A read-only
// file, or one that is not a regular file, in that place is error 5.
std::uint16_t TextReplace(TextFileRecord& file);
// Closes a file of TextReplace and puts it in place: 0, or the DOS error,
// and then the old file stays. TextClose of such a file drops it.
std::uint16_t TextCloseReplacing(TextFileRecord& file);
// Reads a line into at most max characters and skips the rest of the line;
// at the end of the file the text is empty.
void TextReadLine(TextFileRecord& file, char* text, std::uint8_t& length, std::uint8_t max);
template <std::size_t N>
void TextReadLn(TextFileRecord& file, CountedString<N>& text) {
    TextReadLine(file, text.chars, text.length, static_cast<std::uint8_t>(N));
}
// The next character is Ctrl-Z or there is none left.
bool TextEof(TextFileRecord& file);
void TextWrite(TextFileRecord& file, std::string_view text);
void TextWriteLn(TextFileRecord& file, std::string_view text);
// Closes an open file (an output file's last block is written first); 0, or
// the DOS error 6 for a file that was not open.
std::uint16_t TextClose(TextFileRecord& file);
