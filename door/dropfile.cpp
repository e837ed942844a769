#include "door/dropfile.h"

#include <string>

#include "common/visit.h"
#include "platform/console.h"
#include "serial/comport.h"
#include "sharedtext/textfile.h"

DropFileState dropFile;

void FindDropFile() {
    // The host writes one of these, depending on which of its menus started
    // the door; the first that exists wins.
    static const char* const names[] = {"TBDOORS.DAT", "TBMAIN.DAT", "TBMESS.DAT", "TBFILE.DAT"};
    for (const char* name : names) {
        if (DosFindFirst(name, 63) == kDosOk) {
            dropFile.DropFileName = name;
            return;
        }
    }
    dropFile.DropFileName = names[0];
}

namespace {

std::int32_t ReadNumberLine() {
    String255 line;
    TextReadLn(visit.DropFileText, line);
    return StrToIntOrZero(TrimSpaces(line));
}

template <std::size_t N>
CountedString<N> ReadTextLine() {
    CountedString<N> line;
    TextReadLn(visit.DropFileText, line);
    return line;
}

bool HoldsTrue(const CountedString<5>& text) {
    return text.View().find("TRUE") != std::string_view::npos;
}

void ReadDropFileLines() {
    callerInfo.StatusLineSwitch = static_cast<std::int16_t>(ReadNumberLine());
    callerInfo.UserName = ReadTextLine<255>();
    ReadTextLine<14>();
    ReadTextLine<30>();
    callerInfo.CallerBaud = static_cast<std::uint16_t>(ReadNumberLine());
    if (callerInfo.CallerBaud == 0) doorFlags.LocalMode = true;
    callerInfo.ComPort = static_cast<std::uint8_t>(ReadNumberLine());
    ReadNumberLine();
    ReadNumberLine();
    ReadTextLine<255>();
    doorFlags.AnsiEnabled = HoldsTrue(ReadTextLine<5>());
    callerInfo.SecurityLevel = static_cast<std::int16_t>(ReadNumberLine());
    ReadNumberLine();
    ReadNumberLine();
    callerInfo.MinutesAllowed = static_cast<std::int16_t>(ReadNumberLine());
    ReadNumberLine();
    ReadNumberLine();
    ReadTextLine<5>();
    ReadTextLine<5>();
    doorFlags.UseCallerRate = HoldsTrue(ReadTextLine<5>());
    callerInfo.LockedRate = static_cast<std::uint16_t>(ReadNumberLine());
}

// The driver knows COM1 to COM4 only; a drop file that names another port
// (a garbled file, or a number cut to 8 bits) must not reach the hardware.
void RefuseUnknownPort() {
    if (doorFlags.LocalMode || (callerInfo.ComPort >= 1 && callerInfo.ComPort <= 4)) return;
    ConWrite("COM port ");
    ConWriteInt(callerInfo.ComPort);
    ConWriteLn(" is not a serial port; playing locally.");
    SysopLog("COM port " + std::to_string(callerInfo.ComPort) + " is not a serial port; playing locally.");
    doorFlags.LocalMode = true;
}

}  // namespace

void ReadDropFile() {
    if (TextReset(visit.DropFileText) == kDosOk) {
        doorFlags.LocalMode = false;
        ReadDropFileLines();
        TextClose(visit.DropFileText);
        RefuseUnknownPort();
    } else {
        if (!doorFlags.LocalMode) DropFileMissing();
        callerInfo.UserName = "Local Usage";
        callerInfo.SecurityLevel = 10;
        callerInfo.MinutesAllowed = 20;
    }
    doorFlags.RemoteActive = !doorFlags.LocalMode;
    if (doorFlags.RemoteActive) OpenModemPort();
}

void DropFileMissing() {
    ConTextColor(7);
    ConWrite("TBDOORS.DAT not found!\r\n");
    ConWrite("Halting!!!\r\n");
    ConWrite("Local Usage:\r\n");
    ConWrite(visit.UsageExample.View());
    ConWrite("\r\n");
    SysopLog("TBDOORS.DAT not found! Halting!!!");
    Halt(1);
}

std::uint16_t ConnectRate() {
    return doorFlags.UseCallerRate ? callerInfo.CallerBaud : callerInfo.LockedRate;
}

String255 TrimSpaces(const String255& text) {
    std::string_view view = text.View();
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    return String255(view);
}

bool ParseWholeNumber(const String255& text, std::int32_t& value) {
    std::string_view view = text.View();
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    bool negative = false;
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    bool hex = !view.empty() && view.front() == '$';
    if (hex) view.remove_prefix(1);
    if (view.empty()) return false;

    // Hexadecimal is a 32-bit pattern; decimal must fit the positive range.
    const std::uint64_t limit = hex ? 0xFFFFFFFFu : 2147483647u;
    const unsigned base = hex ? 16 : 10;
    std::uint64_t magnitude = 0;
    for (char c : view) {
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else return false;
        magnitude = magnitude * base + digit;
        if (magnitude > limit) return false;
    }
    std::uint32_t pattern = static_cast<std::uint32_t>(magnitude);
    if (negative) pattern = 0u - pattern;
    value = static_cast<std::int32_t>(pattern);
    return true;
}

std::int32_t StrToIntOrZero(const String255& text) {
    std::int32_t value = 0;
    return ParseWholeNumber(text, value) ? value : 0;
}
