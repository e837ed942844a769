#include "platform/pc/screen.h"

#include "platform/cp437.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

Cell& At(int column, int row) { return machine.screen.cells[row - 1][column - 1]; }

void BlankRow(int row) {
    for (int x = machine.screen.left; x <= machine.screen.right; ++x) At(x, row) = {' ', machine.screen.attr};
}

void ScrollWindowUp() {
    for (int y = machine.screen.top; y < machine.screen.bottom; ++y)
        for (int x = machine.screen.left; x <= machine.screen.right; ++x) At(x, y) = At(x, y + 1);
    BlankRow(machine.screen.bottom);
}

void LineFeed() {
    if (machine.screen.cursorY < machine.screen.bottom)
        ++machine.screen.cursorY;
    else
        ScrollWindowUp();
}

std::string TrimRight(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

void Teletype(std::uint8_t ch) {
    switch (ch) {
        case 7:
            return;
        case 8:
            if (machine.screen.cursorX > machine.screen.left) --machine.screen.cursorX;
            break;
        case 10:
            LineFeed();
            break;
        case 13:
            machine.screen.cursorX = machine.screen.left;
            break;
        default:
            At(machine.screen.cursorX, machine.screen.cursorY) = {ch, machine.screen.attr};
            if (machine.screen.cursorX < machine.screen.right) {
                ++machine.screen.cursorX;
            } else {
                machine.screen.cursorX = machine.screen.left;
                LineFeed();
            }
    }
    ++machine.screen.changes;
}

void ClearWindow() {
    for (int y = machine.screen.top; y <= machine.screen.bottom; ++y) BlankRow(y);
    machine.screen.cursorX = machine.screen.left;
    machine.screen.cursorY = machine.screen.top;
    ++machine.screen.changes;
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
