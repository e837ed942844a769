#include "doorio/colorwriter.h"

#include "door/visit.h"
#include "doorio/carrier.h"
#include "doorio/keys.h"
#include "platform/console.h"
#include "serial/comport.h"

namespace {

struct ColorEntry {
    const char* sequence;  // for the caller: bold foreground on black
    int localColor;        // PC text colour on the local screen
};

// Codes 1 to 5 are the dark PC colours locally; 6 and 7 the bright yellow and white.
constexpr ColorEntry kColorTable[8] = {
    {"", 7},
    {"\x1B[34;40;1m", 1},
    {"\x1B[32;40;1m", 2},
    {"\x1B[36;40;1m", 3},
    {"\x1B[31;40;1m", 4},
    {"\x1B[35;40;1m", 5},
    {"\x1B[33;40;1m", 14},
    {"\x1B[37;40;1m", 15},
};
constexpr const char* kResetSequence = "\x1B[00;40m";
constexpr int kBlinkBit = 128;
constexpr int kLightGrey = 7;

// The window ends on row 24 when the cursor, on its row 24, cannot go lower.
// A window of the whole screen lets it, and the cursor is put back.
bool WindowEndsOnRow24() {
    int column = ConWhereX();
    ConGotoXY(column, 25);
    if (ConWhereY() != 25) return true;
    ConGotoXY(column, 24);
    return false;
}

constexpr std::uint8_t kCtrlC = 3;
constexpr std::uint8_t kCtrlK = 11;
constexpr std::uint8_t kBlank = 32;

// Sets the local colour and gives the text as the caller is to receive it.
String255 InColor(const String255& text, std::uint8_t color, bool blink) {
    if (!doorFlags.AnsiEnabled || color == 0) {
        ConTextColor(kLightGrey);
        return text;
    }
    ConTextBackground(0);
    // A code beyond the table sends the text plain and keeps the local colour.
    if (color >= 8) return text;
    const ColorEntry& entry = kColorTable[color];
    ConTextColor(entry.localColor | (blink ? kBlinkBit : 0));
    return String255(entry.sequence) + text + kResetSequence;
}

void WriteToBothSides(const String255& text) {
    for (std::size_t i = 0; i < text.Length(); ++i) {
        if (doorFlags.RemoteActive) {
            CarrierPresent();
            RemotePutChar(text.Byte(i));
        }
        LocalPutChar(text.Byte(i));
    }
}

}  // namespace

void WriteColor(const String255& text, std::uint8_t color, bool blink) { DoorWrite(InColor(text, color, blink)); }

void WriteColorLn(const String255& text, std::uint8_t color, bool blink) { WriteColor(text + "\r\n", color, blink); }

void DoorWrite(const String255& text) {
    CheckAbortKeys();
    if (doorFlags.AbortOutput) return;
    WriteToBothSides(text);
}

void DoorWriteLn(const String255& text) { DoorWrite(text + "\r\n"); }

void DoorNewLine() { DoorWriteLn(String255()); }

void LocalPutChar(std::uint8_t ch) {
    // DOS output knows nothing of the console window: a line feed on the
    // window's last row would step onto the status row. Scroll the window
    // instead and come back one row, so the line feed lands on row 24 again.
    // With the whole screen as window there is no status row to keep, and a
    // line feed on row 25 scrolls the screen as it should.
    if (ch == '\n' && ConWhereY() == 24 && WindowEndsOnRow24()) {
        ConWriteLn();
        ConGotoXY(ConWhereX(), 23);
    }
    DosDisplayChar(ch);
}

void RemotePutChar(std::uint8_t ch) {
    if (!doorFlags.RemoteActive) return;
    ComSendString(String255(std::string_view(reinterpret_cast<const char*>(&ch), 1)));
}

void CheckAbortKeys() {
    int key = -1;
    if (doorFlags.RemoteActive && ComCharReady()) {
        key = static_cast<std::uint8_t>(DoorGetKey());
    } else if (KeyPressed()) {
        // The plain read: an operator key typed now loses its 0 here.
        key = ReadKey();
    }
    if (key == kCtrlC || key == kCtrlK || key == kBlank) doorFlags.AbortOutput = true;
}

void ClearAbortOutput() {
    if (!doorFlags.AbortOutput) return;
    doorFlags.AbortOutput = false;
    // The text that was stopped may have left its line open (a prompt whose
    // answer was never echoed): what comes next starts on a line of its own.
    // Both sides got the same bytes, so the local cursor tells for both.
    if (ConWhereX() > 1) WriteToBothSides("\r\n");
}

// No abort check: a key that comes now is the prompt's to flush or to take.
void WritePrompt(const String255& text, std::uint8_t color) {
    ClearAbortOutput();
    WriteToBothSides(InColor(text, color, false));
}
