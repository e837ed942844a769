// The shared-mode text-file device: the door's text files (drop file, limit
// file, bulletins) open through DOS with an explicit access and sharing mode,
// so the BBS and other nodes can use them while the door runs. Data moves in
// 128-byte blocks. The text layer over it (textfile.h) reads and writes lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/countedstring.h"
#include "common/textlimits.h"

enum class TextMode : std::uint16_t { Closed, Input, Output };

struct TextFileRecord;
using TextRoutine = std::uint16_t (*)(TextFileRecord& file);

struct TextFileRecord {
    std::uint16_t Handle = 0xFFFF;
    TextMode Mode = TextMode::Closed;
    std::uint16_t BufferSize = 128;
    std::uint16_t BufferPos = 0;
    std::uint16_t BufferEnd = 0;
    char* BufferPtr = nullptr;
    TextRoutine OpenRoutine = nullptr;
    TextRoutine TransferRoutine = nullptr;
    TextRoutine FlushRoutine = nullptr;
    TextRoutine CloseRoutine = nullptr;
    char FileName[80] = {};
    // A name too long for FileName: every open fails with path not found
    // rather than open a shortened name.
    bool NameTooLong = false;
    // Output to a new file that takes the named one's place at the close
    // (TextReplace), if every block was written and the closer keeps it.
    bool Replacing = false;
    bool WriteFailed = false;
    bool Keep = false;
    // Input delivered so far: the door's text files are small, and reading
    // stops at kMaxTextFileBytes whatever stands there.
    std::uint32_t BytesRead = 0;
    char TextBuffer[128] = {};
};

enum ShareSelector : std::uint8_t {
    ShareReadDenyWrite = 0,
    ShareCompatReadWrite = 2,
    ShareReadDenyNone = 3,
};

// The device's process-wide values.
struct SharedTextState {
    std::uint8_t OpenMode = 2;
    std::uint16_t LastDosError = 0;
};
extern SharedTextState sharedText;

void AssignShared(TextFileRecord& file, std::string_view name);
void SetShareMode(ShareSelector selector);
std::uint16_t SharedOpen(TextFileRecord& file);
std::uint16_t SharedRead(TextFileRecord& file);
std::uint16_t SharedWrite(TextFileRecord& file);
std::uint16_t SharedFlush(TextFileRecord& file);
std::uint16_t SharedClose(TextFileRecord& file);
