#include "door/statusline.h"

#include <string>

#include "common/numbertext.h"
#include "door/visit.h"
#include "platform/console.h"

namespace {

constexpr int kLastColumn = 80;

// Writes text from the column on, clipped before the row's last column: the
// status row is a one-row window, and the console wraps after a character in
// its last column, which scrolls such a window away (as a control character
// that moves the cursor would).
void WriteAt(int column, std::string_view text) {
    std::size_t room = static_cast<std::size_t>(kLastColumn - column);
    std::string shown(text.substr(0, room));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 32) c = '?';
    }
    ConGotoXY(column, 1);
    ConWrite(shown);
}

}  // namespace

bool GraphicsAdapterPresent() {
    int driver = 0, mode = 0;
    DetectGraph(driver, mode);
    return driver != -2 && mode != -2;
}

void ShowStatusLine() {
    ConTextBackground(1);
    if (callerInfo.StatusLineSwitch >= 0) {
        int column = ConWhereX();
        int row = ConWhereY();
        ConWindow(1, 25, kLastColumn, 25);
        ConTextColor(15);
        ConClearWindow();
        WriteAt(1, "User:");
        WriteAt(40, "Security:");
        WriteAt(60, "Baud:");
        ConTextColor(GraphicsAdapterPresent() ? 14 : 7);
        WriteAt(7, callerInfo.UserName.View());
        WriteAt(50, IntToStr(callerInfo.SecurityLevel).View());
        WriteAt(66, doorFlags.LocalMode ? std::string_view("N/A") : IntToStr(callerInfo.CallerBaud).View());
        ConWindow(1, 1, kLastColumn, 24);
        ConGotoXY(column, row - 1);
    }
    if (!doorFlags.AnsiEnabled) ConTextColor(7);
    ConTextBackground(0);
}
