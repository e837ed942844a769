/*
 * Supplies the DOS-backed routines that a text record calls through its function pointers. Binding
 * a name installs only the open routine; a later open installs the transfer, flush and close
 * routines to match the record's mode, so Mode must be set before the open. The record owns its
 * block buffer and handle, while the DOS open mode and last open error are shared by all records.
 */
#include "sharedtext/sharedtext.h"

#include <algorithm>
#include <cstring>

#include "platform/console.h"

SharedTextState sharedText;

void AssignShared(TextFileRecord& file, std::string_view name) {
    file.Handle = 0xFFFF;
    file.Mode = TextMode::Closed;
    file.BufferSize = sizeof file.TextBuffer;
    file.BufferPtr = file.TextBuffer;
    file.OpenRoutine = SharedOpen;
    file.Replacing = false;
    // DOS takes the name up to its first zero byte.
    name = name.substr(0, name.find('\0'));
    // A longer name is refused at open rather than cut into another name.
    constexpr std::size_t kMaxName = 64;
    // 64 characters plus the zero byte fit FileName; a name of 65 leaves it empty and sets the
    // flag.
    file.NameTooLong = name.size() > kMaxName;
    std::size_t kept = file.NameTooLong ? 0 : name.size();
    std::memcpy(file.FileName, name.data(), kept);
    file.FileName[kept] = '\0';
}

void SetShareMode(ShareSelector selector) {
    // The low byte is the DOS major version. Sharing bits exist from DOS 3 on, so older versions
    // get plain read access, 0.
    bool sharing = (DosVersion() & 0xFF) >= 3;
    switch (selector) {
        case ShareReadDenyWrite:
            sharedText.OpenMode = sharing ? 0x20 : 0;
            break;
        case ShareCompatReadWrite:
            sharedText.OpenMode = 2;
            break;
        case ShareReadDenyNone:
            sharedText.OpenMode = sharing ? 0x40 : 0;
            break;
    }
}

std::uint16_t SharedOpen(TextFileRecord& file) {
    file.CloseRoutine = SharedClose;
    file.FlushRoutine = SharedFlush;
    std::string_view name = file.FileName;
    // Preset so that a name refused as too long reports path not found without any DOS call.
    DosResult opened{0xFFFF, kDosPathNotFound};
    if (file.Mode == TextMode::Input) {
        SetShareMode(ShareReadDenyNone);
        if (!file.NameTooLong) opened = DosOpen(name, sharedText.OpenMode);
        file.TransferRoutine = SharedRead;
    } else {
        if (!file.NameTooLong) opened = file.Replacing ? DosCreateReplacement(name) : DosCreate(name, 0);
        file.TransferRoutine = SharedWrite;
        file.WriteFailed = false;
        // Cleared at each output open, so a replacement is dropped unless Keep is set before the
        // close.
        file.Keep = false;
    }
    file.BytesRead = 0;
    file.Handle = opened.Ok() ? opened.value : 0xFFFF;
    sharedText.LastDosError = opened.error;
    file.BufferPos = 0;
    file.BufferEnd = 0;
    SetShareMode(ShareCompatReadWrite);
    return opened.error;
}

std::uint16_t SharedRead(TextFileRecord& file) {
    // Near the limit the block shrinks: with 100 bytes left it asks for 100, not 128. With none
    // left, BufferEnd becomes 0, as at the end of the data.
    std::uint16_t count =
        static_cast<std::uint16_t>(std::min<std::uint32_t>(file.BufferSize, kMaxTextFileBytes - file.BytesRead));
    file.BufferEnd = count ? DosRead(file.Handle, file.BufferPtr, count).value : 0;
    file.BytesRead += file.BufferEnd;
    file.BufferPos = 0;
    return 0;
}

std::uint16_t SharedWrite(TextFileRecord& file) {
    DosResult written = DosWrite(file.Handle, file.BufferPtr, file.BufferPos);
    if (written.value != file.BufferPos) file.WriteFailed = true;
    file.BufferPos = 0;
    file.BufferEnd = 0;
    return 0;
}

// Line ends and write statements do not push data to the file.
std::uint16_t SharedFlush(TextFileRecord&) { return 0; }

// Does not write the buffer: pending output must have gone through SharedWrite first, or the reset
// of BufferPos discards it.
std::uint16_t SharedClose(TextFileRecord& file) {
    std::uint16_t error = kDosOk;
    if (file.Mode == TextMode::Output && file.Replacing) {
        error = DosCloseReplacement(file.Handle, file.Keep && !file.WriteFailed);
        // A short write (a full disk): the old file stays.
        if (file.Keep && file.WriteFailed) error = kDosAccessDenied;
    } else
        DosClose(file.Handle);
    // The handle number may be given to the next open: forget it.
    file.Handle = 0xFFFF;
    file.BufferPos = 0;
    file.BufferEnd = 0;
    SetShareMode(ShareCompatReadWrite);
    return error;
}
