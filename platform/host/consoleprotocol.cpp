/*
 * Turns screens, keys and greetings into the bytes of the console socket and back. The Append
 * functions add to a string that their caller sends; on the other side MessageReader cuts the
 * stream into whole messages, and ApplyToScreen checks a payload before it changes the screen.
 * Changes are relative, so a viewer must first apply the whole screen and then each message in
 * order. No state is kept here besides the reader's buffer.
 */
#include "platform/host/consoleprotocol.h"

#include <charconv>

namespace console {

namespace {

constexpr std::size_t kPlaceSize = 6;  // cursor x, y, window left, top, right, bottom
constexpr std::size_t kCellsSize = pc::kScreenRows * pc::kScreenColumns * 2;

// The order is the format: TakePlace reads the same six positions. Each value goes out as one
// byte.
void AppendPlace(std::string& out, const pc::Screen& s) {
    for (int value : {s.cursorX, s.cursorY, s.left, s.top, s.right, s.bottom}) out.push_back(static_cast<char>(value));
}

void AppendCell(std::string& out, pc::Cell cell) {
    out.push_back(static_cast<char>(cell.ch));
    out.push_back(static_cast<char>(cell.attr));
}

bool SamePlace(const pc::Screen& a, const pc::Screen& b) {
    return a.cursorX == b.cursorX && a.cursorY == b.cursorY && a.left == b.left && a.top == b.top &&
           a.right == b.right && a.bottom == b.bottom;
}

// A place from a peer: the window inside the screen, the cursor inside it.
bool TakePlace(pc::Screen& s, std::string_view p) {
    // Through uint8_t, because char may be signed: a byte of 200 would otherwise read as -56. Both
    // callers check the payload's size before p is indexed.
    auto at = [&](std::size_t i) { return static_cast<int>(static_cast<std::uint8_t>(p[i])); };
    int x = at(0), y = at(1), left = at(2), top = at(3), right = at(4), bottom = at(5);
    if (left < 1 || top < 1 || right > pc::kScreenColumns || bottom > pc::kScreenRows || left > right || top > bottom)
        return false;
    if (x < left || x > right || y < top || y > bottom) return false;
    // Reached after all the checks, so a refused place leaves the screen as it was.
    s.cursorX = x, s.cursorY = y, s.left = left, s.top = top, s.right = right, s.bottom = bottom;
    return true;
}

}  // namespace

std::string DoorHello() { return std::string(kDoorHello) + " " + std::to_string(kVersion) + "\n"; }

std::string ViewerHello(bool watch) {
    return std::string(kViewerHello) + " " + std::to_string(kVersion) + (watch ? " watch\n" : " info\n");
}

int HelloVersion(std::string_view line, std::string_view kind, std::string* rest) {
    // At least a space and one more character must follow the kind.
    if (!line.starts_with(kind) || line.size() < kind.size() + 2 || line[kind.size()] != ' ') return -1;
    std::string_view number = line.substr(kind.size() + 1);
    int version = -1;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), version);
    // Rejects a missing number, one too large for an int, and a negative one, which from_chars
    // would accept.
    if (error != std::errc() || version < 0) return -1;
    // Keeps the leading space: "TBQ-WATCH 1 watch" leaves " watch".
    if (rest) *rest = std::string(end, number.data() + number.size());
    return version;
}

// The length has two bytes, so a payload may hold at most 65535. A whole screen has 6 + 4000 =
// 4006 bytes, sent as A6 0F hex.
void AppendMessage(std::string& out, Type type, std::string_view payload) {
    out.push_back(static_cast<char>(type));
    out.push_back(static_cast<char>(payload.size() & 0xFF));
    out.push_back(static_cast<char>(payload.size() >> 8));
    out.append(payload);
}

void AppendScreen(std::string& out, const pc::Screen& screen) {
    std::string payload;
    payload.reserve(kPlaceSize + kCellsSize);
    AppendPlace(payload, screen);
    for (const auto& row : screen.cells)
        for (pc::Cell cell : row) AppendCell(payload, cell);
    AppendMessage(out, kScreen, payload);
}

// Sends one run per row, from the first differing cell to the last, with unchanged cells between
// them included. If columns 10 and 14 differ, five cells go out in a payload of 2 + 10 = 12 bytes.
void AppendChanges(std::string& out, const pc::Screen& from, const pc::Screen& to) {
    for (int y = 0; y < pc::kScreenRows; ++y) {
        int first = 0, last = pc::kScreenColumns - 1;
        while (first <= last && from.cells[y][first] == to.cells[y][first]) ++first;
        // Also guards the loop below, which has no bound of its own: it stops at the differing
        // cell that first has found.
        if (first > last) continue;
        while (from.cells[y][last] == to.cells[y][last]) --last;
        std::string payload{static_cast<char>(y), static_cast<char>(first)};
        for (int x = first; x <= last; ++x) AppendCell(payload, to.cells[y][x]);
        AppendMessage(out, kCells, payload);
    }
    if (!SamePlace(from, to)) {
        std::string payload;
        AppendPlace(payload, to);
        AppendMessage(out, kCursor, payload);
    }
}

void AppendKey(std::string& out, std::uint8_t ascii, std::uint8_t scan) {
    // The braces build a string of exactly two bytes, so a zero character or scan code is kept.
    AppendMessage(out, kKey, std::string{static_cast<char>(ascii), static_cast<char>(scan)});
}

// Call until it returns false, since one Feed may complete several messages. An incomplete message
// stays in the buffer untouched. For a key, the length bytes 2 and 0 mean that 3 + 2 = 5 bytes are
// needed.
bool MessageReader::Next(Type& type, std::string& payload) {
    if (buffer_.size() < 3) return false;
    std::size_t length = static_cast<std::uint8_t>(buffer_[1]) |
                         static_cast<std::size_t>(static_cast<std::uint8_t>(buffer_[2])) << 8;
    if (buffer_.size() < 3 + length) return false;
    // The type is not checked here; ApplyToScreen refuses those it does not handle.
    type = static_cast<Type>(buffer_[0]);
    payload.assign(buffer_, 3, length);
    buffer_.erase(0, 3 + length);
    return true;
}

bool ApplyToScreen(pc::Screen& screen, Type type, std::string_view payload) {
    switch (type) {
        case kScreen:
            // The size is tested before TakePlace reads the payload, and nothing after TakePlace
            // can fail, so a screen is applied whole or not at all.
            if (payload.size() != kPlaceSize + kCellsSize || !TakePlace(screen, payload)) return false;
            for (std::size_t i = 0; i < kCellsSize / 2; ++i)
                screen.cells[i / pc::kScreenColumns][i % pc::kScreenColumns] = {
                    static_cast<std::uint8_t>(payload[kPlaceSize + 2 * i]),
                    static_cast<std::uint8_t>(payload[kPlaceSize + 2 * i + 1])};
            break;
        case kCells: {
            // The least is a row, a column and one cell of two bytes; an odd size would cut a cell
            // in half.
            if (payload.size() < 4 || payload.size() % 2 != 0) return false;
            std::size_t y = static_cast<std::uint8_t>(payload[0]), x = static_cast<std::uint8_t>(payload[1]);
            std::size_t count = (payload.size() - 2) / 2;
            // A run may not go past its row: column 78 with 3 cells gives 81, more than 80, and is
            // refused.
            if (y >= pc::kScreenRows || x + count > pc::kScreenColumns) return false;
            for (std::size_t i = 0; i < count; ++i)
                screen.cells[y][x + i] = {static_cast<std::uint8_t>(payload[2 + 2 * i]),
                                          static_cast<std::uint8_t>(payload[3 + 2 * i])};
            break;
        }
        case kCursor:
            if (payload.size() != kPlaceSize || !TakePlace(screen, payload)) return false;
            break;
        default:
            return false;
    }
    // Counts applied messages; a refused one has returned before this.
    ++screen.changes;
    return true;
}

}  // namespace console
