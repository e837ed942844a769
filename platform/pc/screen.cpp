#include "platform/pc/screen.h"

#include "platform/cp437.h"

namespace pc {

Screen screen;

namespace {

Cell& At(int column, int row) { return screen.cells[row - 1][column - 1]; }

void BlankRow(int row) {
    for (int x = screen.left; x <= screen.right; ++x) At(x, row) = {' ', screen.attr};
}

void ScrollWindowUp() {
    for (int y = screen.top; y < screen.bottom; ++y)
        for (int x = screen.left; x <= screen.right; ++x) At(x, y) = At(x, y + 1);
    BlankRow(screen.bottom);
}

void LineFeed() {
    if (screen.cursorY < screen.bottom)
        ++screen.cursorY;
    else
        ScrollWindowUp();
}

std::string TrimRight(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

void ResetScreen() { screen = Screen{}; }

void Teletype(std::uint8_t ch) {
    switch (ch) {
        case 7:
            return;
        case 8:
            if (screen.cursorX > screen.left) --screen.cursorX;
            break;
        case 10:
            LineFeed();
            break;
        case 13:
            screen.cursorX = screen.left;
            break;
        default:
            At(screen.cursorX, screen.cursorY) = {ch, screen.attr};
            if (screen.cursorX < screen.right) {
                ++screen.cursorX;
            } else {
                screen.cursorX = screen.left;
                LineFeed();
            }
    }
    ++screen.changes;
}

void ClearWindow() {
    for (int y = screen.top; y <= screen.bottom; ++y) BlankRow(y);
    screen.cursorX = screen.left;
    screen.cursorY = screen.top;
    ++screen.changes;
}

std::string ScreenRow(int row) {
    std::string text;
    for (int x = 1; x <= kScreenColumns; ++x) text += static_cast<char>(At(x, row).ch);
    return TrimRight(text);
}

std::string ScreenDump() {
    std::string dump;
    for (int y = 1; y <= kScreenRows; ++y) {
        std::string row;
        for (int x = 1; x <= kScreenColumns; ++x) row += static_cast<char>(At(x, y).ch);
        dump += TrimRight(Cp437ToUtf8(row, Cp437Controls::Glyphs)) + '\n';
    }
    return dump;
}

Cell ScreenCell(int column, int row) { return At(column, row); }

}  // namespace pc
