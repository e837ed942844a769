/*
 * Builds line input and output on a record's buffer and leaves the file itself to the record's
 * routines. Reading goes through Fill, which fetches a block once BufferPos has caught up with
 * BufferEnd; writing goes through Put, which hands a block over once it is full. On output
 * BufferPos therefore counts the bytes still pending. Both closes pass the last partial block on
 * before the close routine runs, and only then mark the record Closed.
 */
#include "sharedtext/textfile.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kCtrlZ = 26;

// True when a character is left in the buffer, refilling it from the device
// once it is used up; false at the end of the data.
bool Fill(TextFileRecord& file) {
    if (file.BufferPos < file.BufferEnd) return true;
    // At the end of the data the refill leaves the buffer empty, so a later call asks the device
    // again.
    file.TransferRoutine(file);
    return file.BufferPos < file.BufferEnd;
}

// Valid only after Fill has returned true; otherwise the position is past the data.
char Next(const TextFileRecord& file) { return file.BufferPtr[file.BufferPos]; }

std::uint16_t Open(TextFileRecord& file, TextMode mode, bool replacing = false) {
    // Reopening closes the earlier use first; an unfinished replacement is dropped by that, as
    // Keep is not set.
    if (file.Mode != TextMode::Closed) TextClose(file);
    if (!file.OpenRoutine) return kDosInvalidHandle;
    // Set before the call because SharedOpen chooses between reading and creating by it; a failed
    // open takes it back below.
    file.Mode = mode;
    file.Replacing = replacing;
    file.BufferPos = 0;
    file.BufferEnd = 0;
    std::uint16_t error = file.OpenRoutine(file);
    if (error) file.Mode = TextMode::Closed;
    return error;
}

// Into the buffer, handing it to the device each time it is full.
void Put(TextFileRecord& file, std::string_view text) {
    while (!text.empty()) {
        // With 120 of 128 bytes used, a text of 20 puts in 8, sends the block, then stores the
        // other 12 from position 0.
        std::size_t n = std::min<std::size_t>(text.size(), file.BufferSize - file.BufferPos);
        std::memcpy(file.BufferPtr + file.BufferPos, text.data(), n);
        file.BufferPos = static_cast<std::uint16_t>(file.BufferPos + n);
        text.remove_prefix(n);
        if (file.BufferPos == file.BufferSize) file.TransferRoutine(file);
    }
}

}  // namespace

std::uint16_t TextReset(TextFileRecord& file) { return Open(file, TextMode::Input); }

std::uint16_t TextRewrite(TextFileRecord& file) { return Open(file, TextMode::Output); }

std::uint16_t TextReplace(TextFileRecord& file) { return Open(file, TextMode::Output, true); }

std::uint16_t TextCloseReplacing(TextFileRecord& file) {
    if (file.Mode != TextMode::Output || !file.Replacing) return kDosInvalidHandle;
    file.Keep = true;
    // Must come before the close, so that a failure in this last block still counts against the
    // replacement.
    file.TransferRoutine(file);
    std::uint16_t error = file.CloseRoutine(file);
    file.Mode = TextMode::Closed;
    return error;
}

void TextReadLine(TextFileRecord& file, char* text, std::uint8_t& length, std::uint8_t max) {
    length = 0;
    if (file.Mode != TextMode::Input) return;
    // Up to the CR or Ctrl-Z, a buffer at a time; what does not fit is passed over.
    bool atEnd = true;
    while (Fill(file)) {
        const char* start = file.BufferPtr + file.BufferPos;
        std::size_t available = file.BufferEnd - file.BufferPos;
        std::size_t n = 0;
        while (n < available && start[n] != kCr && start[n] != kCtrlZ) ++n;
        // With max 10 and 7 characters stored, a run of 5 keeps 3, yet BufferPos moves on by all
        // 5. The length thus stays within max and the excess is consumed.
        std::size_t kept = std::min<std::size_t>(n, max - length);
        std::memcpy(text + length, start, kept);
        length = static_cast<std::uint8_t>(length + kept);
        file.BufferPos = static_cast<std::uint16_t>(file.BufferPos + n);
        // Stopping short of the available bytes means a CR or Ctrl-Z was found; otherwise the line
        // goes on in the next block. Data that ends without a CR still gives its last line.
        if (n < available) {
            atEnd = false;
            break;
        }
    }
    // Ctrl-Z stays, so the file stays at its end.
    if (atEnd || Next(file) == kCtrlZ) return;
    ++file.BufferPos;
    // Fill is needed here because the LF may be the first byte of the next block.
    if (Fill(file) && Next(file) == kLf) ++file.BufferPos;
}

bool TextEof(TextFileRecord& file) {
    if (file.Mode != TextMode::Input) return true;
    // May read a block from the device, but consumes no character.
    return !Fill(file) || Next(file) == kCtrlZ;
}

void TextWrite(TextFileRecord& file, std::string_view text) {
    if (file.Mode != TextMode::Output) return;
    Put(file, text);
    file.FlushRoutine(file);
}

void TextWriteLn(TextFileRecord& file, std::string_view text) {
    if (file.Mode != TextMode::Output) return;
    Put(file, text);
    Put(file, "\r\n");
    file.FlushRoutine(file);
}

std::uint16_t TextClose(TextFileRecord& file) {
    if (file.Mode == TextMode::Closed) return kDosInvalidHandle;
    if (file.Mode == TextMode::Output) file.TransferRoutine(file);
    file.CloseRoutine(file);
    file.Mode = TextMode::Closed;
    return 0;
}
