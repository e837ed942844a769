// The console and keyboard services of platform/console.h on the screen model
// and the BIOS key buffer. A key test that finds nothing changes nothing, so
// a door that busy-polls it lets the machine sleep until a key comes.
#include <string>

#include "platform/console.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

namespace {

pc::Screen& s = pc::machine.screen;

// After a change of the screen, which the pump sees in the screen's count.
void Changed() { pc::Pump(); }

}  // namespace

void ConWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > pc::kScreenColumns || bottom > pc::kScreenRows || left > right || top > bottom)
        return;
    s.left = left;
    s.top = top;
    s.right = right;
    s.bottom = bottom;
    s.cursorX = left;
    s.cursorY = top;
    ++s.changes;
    Changed();
}

void ConClearWindow() {
    pc::ClearWindow();
    Changed();
}

void ConGotoXY(int column, int row) {
    int x = s.left + column - 1;
    int y = s.top + row - 1;
    if (column < 1 || row < 1 || x > s.right || y > s.bottom) return;
    s.cursorX = x;
    s.cursorY = y;
    ++s.changes;
    Changed();
}

int ConWhereX() { return s.cursorX - s.left + 1; }
int ConWhereY() { return s.cursorY - s.top + 1; }

void ConWrite(std::string_view text) {
    for (char ch : text) pc::Teletype(static_cast<std::uint8_t>(ch));
    Changed();
}

void ConWriteInt(long value) { ConWrite(std::to_string(value)); }

void ConWriteLn(std::string_view text) {
    ConWrite(text);
    ConWrite("\r\n");
}

void ConTextColor(int color) {
    std::uint8_t blink = (color & 0xF0) ? 0x80 : 0;
    s.attr = static_cast<std::uint8_t>((s.attr & 0x70) | (color & 0x0F) | blink);
}

void ConTextBackground(int color) { s.attr = static_cast<std::uint8_t>((s.attr & 0x8F) | ((color & 0x07) << 4)); }

void ConHighVideo() { s.attr |= 0x08; }

void ConRestoreStartupAttr() { s.attr = s.startupAttr; }

std::uint8_t ConTextAttr() { return s.attr; }

// The door hands the caller's bytes to this path too, ANSI colour escapes and
// all. A DOS ANSI driver would interpret them; here they are taken in and
// dropped, because the door already sets the local colours itself through the
// attribute, and a sequence must not show as garbage on the operator's screen.
// A sequence is ESC '[', parameter bytes (0x30-0x3F), intermediate bytes
// (0x20-0x2F) and a final byte (0x40-0x7E); it may come one byte per call. A
// byte that cannot belong to it ends the sequence and is shown; an ESC not
// followed by '[' is shown as its glyph.
void DosDisplayChar(std::uint8_t ch) {
    Changed();
    switch (s.escape) {
        case pc::EscapeState::kSequence:
            if (ch >= 0x20 && ch <= 0x3F) return;
            s.escape = pc::EscapeState::kNone;
            if (ch >= 0x40 && ch <= 0x7E) return;
            break;
        case pc::EscapeState::kEscape:
            s.escape = pc::EscapeState::kNone;
            if (ch == '[') {
                s.escape = pc::EscapeState::kSequence;
                return;
            }
            pc::Teletype(0x1B);
            break;
        case pc::EscapeState::kNone:
            break;
    }
    if (ch == 0x1B)
        s.escape = pc::EscapeState::kEscape;
    else
        pc::Teletype(ch);
}

// Ctrl-C and Ctrl-Break always read as 3 and never end the program, which is
// the setting the door asks for; a stop from outside comes as a signal to the host.
void ConSetCtrlBreakCheck(bool) {}

// The operator's terminal, and the screen model without one, count as a
// colour VGA (driver 9, mode 2), unless the machine is set up as one with a
// text-only adapter, which the probe reports as -2.
void DetectGraph(int& driver, int& mode) {
    bool graphics = pc::CurrentSettings().graphicsAdapter;
    driver = graphics ? 9 : -2;
    mode = graphics ? 2 : -2;
}

bool KeyPressed() {
    pc::Pump();
    return pc::KeyWaiting();
}

std::uint8_t ReadKey() {
    pc::Pump();
    while (!pc::KeyWaiting()) {
        pc::WaitForEvents(pc::kNever);
        pc::Pump();
    }
    return pc::TakeKeyByte();
}
