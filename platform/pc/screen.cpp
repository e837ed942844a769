/*
 * Applies teletype output to the one screen held in machine.screen and reads that screen back as
 * text. Output moves the cursor and scrolls inside the text window, while the readers take the
 * full 80 columns whatever the window is. Coordinates are 1-based throughout and turn into array
 * indexes in a single helper.
 */
#include "platform/pc/screen.h"

#include "platform/cp437.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

// Column 1, row 1 is cells[0][0]. Nothing is range-checked, so callers must pass 1 to 80 and 1 to
// 25.
Cell& At(Screen& s, int column, int row) { return s.cells[row - 1][column - 1]; }

void BlankRow(Screen& s, int row) {
    for (int x = s.left; x <= s.right; ++x) At(s, x, row) = {' ', s.attr};
}

// Copies from the top down, so each row is read before it is overwritten.
void ScrollWindowUp(Screen& s) {
    for (int y = s.top; y < s.bottom; ++y)
        for (int x = s.left; x <= s.right; ++x) At(s, x, y) = At(s, x, y + 1);
    BlankRow(s, s.bottom);
}

void LineFeed(Screen& s) {
    if (s.cursorY < s.bottom)
        ++s.cursorY;
    else
        ScrollWindowUp(s);
}

std::string TrimRight(std::string text) {
    // For an all-blank row the search gives npos, and npos + 1 wraps to 0, which erases the whole
    // text.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

void Teletype(std::uint8_t ch) {
    Screen& s = machine.screen;
    switch (ch) {
        case 7:
            // Returns rather than breaks, so a bell does not count as a change.
            return;
        case 8:
            if (s.cursorX > s.left) --s.cursorX;
            break;
        case 10:
            LineFeed(s);
            break;
        case 13:
            s.cursorX = s.left;
            break;
        default:
            At(s, s.cursorX, s.cursorY) = {ch, s.attr};
            if (s.cursorX < s.right) {
                ++s.cursorX;
            } else {
                // The wrap happens as soon as the last column is drawn: a character in the
                // window's bottom right cell scrolls at once.
                s.cursorX = s.left;
                LineFeed(s);
            }
    }
    ++s.changes;
}

void ClearWindow() {
    Screen& s = machine.screen;
    for (int y = s.top; y <= s.bottom; ++y) BlankRow(s, y);
    s.cursorX = s.left;
    s.cursorY = s.top;
    ++s.changes;
}

std::string ScreenRow(int row) {
    std::string text;
    for (int x = 1; x <= kScreenColumns; ++x) text += static_cast<char>(At(machine.screen, x, row).ch);
    return TrimRight(text);
}

std::string ScreenDump() {
    std::string dump;
    // A NUL shows as a blank, so its row is trimmed again.
    for (int y = 1; y <= kScreenRows; ++y) dump += TrimRight(Cp437ToUtf8(ScreenRow(y), Cp437Controls::Glyphs)) + '\n';
    return dump;
}

Cell ScreenCell(int column, int row) { return At(machine.screen, column, row); }

}  // namespace pc
