// The door's own drop file, TBDOORS.DAT: twenty lines, of which the door
// reads the caller's name, line rate, COM port, ANSI choice, security level
// and minutes. Every other line is written blank or 0, so nothing of the
// BBS's own records (a password, a phone number) ever lands in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DoorCaller {
    std::string name;
    std::int16_t securityLevel = 10;
    std::int16_t minutes = 30;
    bool ansi = false;
    // The caller's line rate; 0 for a log-on at the BBS's own console.
    std::uint16_t rate = 38400;
};

inline constexpr const char* kDoorDropFileName = "TBDOORS.DAT";
// Longer names are no BBS user's; the door's list shows 25 characters anyway.
inline constexpr std::size_t kMaxCallerName = 36;

// A caller's name fit for the drop file and the bulletins other callers see:
// control bytes (a terminal would act on them) dropped, blanks trimmed at
// both ends, at most kMaxCallerName characters.
std::string CleanCallerName(std::string_view name);

// The file's text, lines ended by CR LF as the door's DOS text files are;
// the caller is on COM1 whenever the rate is not 0.
std::string DoorDropFileText(const DoorCaller& caller);

// Writes dir/TBDOORS.DAT whole (a temporary file renamed over it, so a door
// never reads half a file). Throws std::runtime_error naming the file.
void WriteDoorDropFile(const std::string& dir, const DoorCaller& caller);
