/*
 * Finds the host's drop file by name and turns its lines into callerInfo and doorFlags.
 * FindDropFile only records a name; ReadDropFile reads through visit.DropFileText, so that record
 * must be set up first. The visit ends up remote, with the modem port opened, or local, after a
 * zero rate, an unknown port or a missing file in local mode.
 */
#include "door/dropfile.h"

#include <string>

#include "common/numbertext.h"
#include "door/modemport.h"
#include "door/visit.h"
#include "platform/comwiring.h"
#include "platform/console.h"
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
    // With none found the first name stands, so DropFileName is not left empty.
    dropFile.DropFileName = names[0];
}

namespace {

// Takes one whole line per call; text that is no number counts as 0.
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

// The search is case-sensitive: "TRUE" and " TRUE" hold, "True" does not.
bool HoldsTrue(const CountedString<5>& text) { return text.View().find("TRUE") != std::string_view::npos; }

// Fields are known by position alone, so the reads whose result is dropped must stay to keep later
// fields in step.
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
    if (doorFlags.LocalMode || (callerInfo.ComPort >= 1 && callerInfo.ComPort <= kComPortCount)) return;
    ConWrite("COM port ");
    ConWriteInt(callerInfo.ComPort);
    ConWriteLn(" is not a serial port; playing locally.");
    SysopLog("COM port " + std::to_string(callerInfo.ComPort) + " is not a serial port; playing locally.");
    doorFlags.LocalMode = true;
}

}  // namespace

void ReadDropFile() {
    if (TextReset(visit.DropFileText) == kDosOk) {
        // Cleared first, since the reading below only ever turns it on.
        doorFlags.LocalMode = false;
        ReadDropFileLines();
        TextClose(visit.DropFileText);
        RefuseUnknownPort();
    } else {
        // DropFileMissing does not return, so the values below serve only a visit already set to
        // local play.
        if (!doorFlags.LocalMode) DropFileMissing();
        callerInfo.UserName = "Local Usage";
        callerInfo.SecurityLevel = 10;
        callerInfo.MinutesAllowed = 20;
    }
    // Settled last, because a zero rate or a refused port may have made the visit local.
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
