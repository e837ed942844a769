/*
 * Cleans a caller's name, builds the door's drop file around it and writes it out. The text is
 * made complete in memory before the file is replaced, and cleaning removes line breaks from the
 * name, which would otherwise shift every later line.
 */
#include "tools/host/doordropfile.h"

#include <stdexcept>

#include "platform/replacefile.h"

std::string CleanCallerName(std::string_view name) {
    std::string clean;
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        // Compared as unsigned, since letters above 127 would be negative in a signed char and be
        // dropped.
        if (byte >= 32 && byte != 127) clean.push_back(c);
    }
    std::size_t first = clean.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    clean = clean.substr(first, clean.find_last_not_of(' ') + 1 - first);
    // The search starts at the last character that fits, so a blank left at the end by the cut
    // goes too: if only the 36th is blank, 35 remain.
    if (clean.size() > kMaxCallerName) clean.resize(clean.find_last_not_of(' ', kMaxCallerName - 1) + 1);
    return clean;
}

std::string DoorDropFileText(const DoorCaller& caller) {
    const std::string rate = std::to_string(caller.rate);
    const std::string lines[20] = {
        "0",  // status line on
        CleanCallerName(caller.name),
        "",
        "",
        rate,
        "1",  // COM1
        "0",
        "0",
        "",
        caller.ansi ? "TRUE" : "FALSE",
        std::to_string(caller.securityLevel),
        "0",
        "0",
        std::to_string(caller.minutes),
        "0",
        "0",
        "",
        "",
        "TRUE",  // open the port at the caller's rate
        rate,
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void WriteDoorDropFile(const std::string& dir, const DoorCaller& caller) {
    std::string failure =
        host::ReplaceFileWith(dir + "/" + kDoorDropFileName, DoorDropFileText(caller), host::LinkRule::Refuse);
    if (!failure.empty()) throw std::runtime_error(failure);
}
