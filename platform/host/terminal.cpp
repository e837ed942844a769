// The operator's terminal as a machine component. The view keeps a copy of
// the cells it has drawn and, when the screen model has changed, hands ncurses
// only the cells that differ; ncurses in turn sends only what the terminal
// lacks. Redraws come at most every 16 ms while output streams, and whenever
// the door is about to wait, so a screenful of text costs a few writes, not
// one per character. A resize (SIGWINCH, through a pipe that wakes the
// machine) repaints it all, or says in one line that the terminal is too
// small. Keys are read as soon as the terminal's descriptor is ready and go
// into the BIOS buffer as PC (character, scan code) pairs. At the end the
// door's last screen is painted once more on the terminal's own screen.
#include "platform/host/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <iterator>

#include "platform/cp437.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"

#define NCURSES_WIDECHAR 1
#include <curses.h>
#include <term.h>  // last: it defines short macros

namespace {

constexpr std::int64_t kRedrawIntervalNs = 16 * pc::kNsPerMs;
// How long ncurses waits for the rest of a sequence after ESC: short, so a
// lone Esc key does not stall the door.
constexpr int kEscapeDelayMs = 25;
// The signals ncurses would take for itself; the host handles them.
constexpr int kHostSignals[] = {SIGINT, SIGTERM, SIGTSTP};

struct TerminalView : pc::Component {
    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    void AddPollFds(std::vector<pollfd>& fds) override;
    void ServicePollFds(const pollfd* fds) override;
    void BeforeWait(std::int64_t nowNs) override;
    bool polledInput = false;
};

struct TerminalState {
    SCREEN* term = nullptr;
    FILE* in = nullptr;
    FILE* out = nullptr;
    int inFd = -1;
    bool inputOpen = false;
    CursorAtStop atStop = CursorAtStop::PcCursor;
    // Colours: the number of foregrounds with a pair of their own (16, or 8
    // with bold for the bright ones; 0 without colour), and whether pair 0,
    // the terminal's default colours, stands for light grey on black.
    int foregrounds = 0;
    bool pairZeroIsDefault = false;
    // What the terminal shows. A terminal smaller than the PC's screen shows
    // a line that says so instead.
    pc::Cell shown[pc::kScreenRows][pc::kScreenColumns];
    bool shownValid = false;
    bool tooSmall = false;
    // SIGWINCH writes to this pipe, so that a resize wakes the machine's wait.
    int resizePipe[2] = {-1, -1};
    struct sigaction savedWinch {};
    std::uint64_t drawnChanges = 0;
    std::int64_t lastRedrawNs = 0;
    TerminalView view;
};
TerminalState terminal;

bool hooksInstalled = false;
std::terminate_handler previousTerminate = nullptr;

bool Pending() {
    return !terminal.tooSmall && (!terminal.shownValid || pc::machine.screen.changes != terminal.drawnChanges);
}

// PC colour numbers (blue is 1, red is 4) in curses' order (red is 1, blue is 4).
constexpr short kCursesColor[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColor(int pcColor) {
    short base = kCursesColor[pcColor & 7];
    return pcColor >= 8 ? static_cast<short>(base + 8) : base;
}

// Pair 1 + index where the terminal has enough pairs. A terminal with exactly
// 64 pairs has none to spare: the index is turned so that light grey on black
// (index 7) lands on pair 0, the one pair that cannot be set.
short PairFor(int fg, int bg) {
    int index = bg * terminal.foregrounds + fg;
    return static_cast<short>(terminal.pairZeroIsDefault ? index ^ 7 : index + 1);
}

void SetUpColors() {
    if (!has_colors() || start_color() == ERR) return;
    terminal.foregrounds = COLORS >= 16 && COLOR_PAIRS > 128 ? 16 : 8;
    if (COLOR_PAIRS < 8 * terminal.foregrounds) {
        terminal.foregrounds = 0;
        return;
    }
    terminal.pairZeroIsDefault = COLOR_PAIRS == 8 * terminal.foregrounds;
    for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < terminal.foregrounds; ++fg)
            if (PairFor(fg, bg) != 0) init_pair(PairFor(fg, bg), CursesColor(fg), CursesColor(bg));
}

void DrawCell(int x, int y, pc::Cell cell) {
    attr_t attrs = (cell.attr & 0x80) ? A_BLINK : A_NORMAL;
    int fg = cell.attr & 0x0F;
    short pair = 0;
    if (terminal.foregrounds != 16) {
        if (fg & 8) attrs |= A_BOLD;
        fg &= 7;
    }
    if (terminal.foregrounds) pair = PairFor(fg, (cell.attr >> 4) & 7);
    wchar_t glyph[2] = {static_cast<wchar_t>(kCp437ToUnicode[cell.ch]), 0};
    cchar_t c;
    setcchar(&c, glyph, attrs, pair, nullptr);
    mvadd_wch(y, x, &c);
}

void Redraw(std::int64_t nowNs) {
    for (int y = 0; y < pc::kScreenRows; ++y)
        for (int x = 0; x < pc::kScreenColumns; ++x) {
            const pc::Cell& cell = pc::machine.screen.cells[y][x];
            if (terminal.shownValid && terminal.shown[y][x] == cell) continue;
            DrawCell(x, y, cell);
            terminal.shown[y][x] = cell;
        }
    move(pc::machine.screen.cursorY - 1, pc::machine.screen.cursorX - 1);
    refresh();
    terminal.shownValid = true;
    terminal.drawnChanges = pc::machine.screen.changes;
    terminal.lastRedrawNs = nowNs;
}

// An ncurses key as the PC's scan code for an extended key, 0 when the PC has none.
std::uint8_t ExtendedScan(int key) {
    if (key >= KEY_F(1) && key <= KEY_F(10)) return static_cast<std::uint8_t>(59 + key - KEY_F(1));
    // Shifted F1 to F10, as xterm-like terminals report them.
    if (key >= KEY_F(13) && key <= KEY_F(22)) return static_cast<std::uint8_t>(84 + key - KEY_F(13));
    switch (key) {
        case KEY_UP:
            return 72;
        case KEY_LEFT:
            return 75;
        case KEY_RIGHT:
            return 77;
        case KEY_DOWN:
            return 80;
        case KEY_HOME:
            return 71;
        case KEY_END:
            return 79;
        case KEY_PPAGE:
            return 73;
        case KEY_NPAGE:
            return 81;
        case KEY_IC:
            return 82;
        case KEY_DC:
            return 83;
        default:
            return 0;
    }
}

// Ordinary keys go in with scan code 0: the door reads only their character.
void TypeCharacter(wint_t ch) {
    if (ch == 127) ch = 8;  // what most terminals send for the Backspace key
    int byte = UnicodeToCp437(static_cast<char32_t>(ch));
    if (byte > 0) pc::PushKey(static_cast<std::uint8_t>(byte), 0);
}

// The numeric keypad in application mode (which ncurses asks of the
// terminal): ESC O and a final letter, as the VT100 defined them, whether or
// not the terminal's description names them. They are the keys of a PC
// keypad with Num Lock on.
constexpr char kKeypadFinals[] = "pqrstuvwxyMklmnjoX";
constexpr char kKeypadKeys[] = "0123456789\r+,-.*/=";
constexpr int kKeypadCodes = KEY_MAX + 0x1000;  // clear of ncurses' own and extended codes

void DefineKeypad() {
    for (int i = 0; kKeypadFinals[i]; ++i) {
        const char sequence[] = {'\x1b', 'O', kKeypadFinals[i], 0};
        define_key(sequence, 0);  // a meaning the description gives it
        define_key(sequence, kKeypadCodes + i);
    }
}

void TypeKeyCode(int key) {
    if (key >= kKeypadCodes && key < kKeypadCodes + static_cast<int>(std::strlen(kKeypadKeys))) {
        TypeCharacter(static_cast<unsigned char>(kKeypadKeys[key - kKeypadCodes]));
        return;
    }
    switch (key) {
        case KEY_BACKSPACE:
            TypeCharacter(8);
            return;
        case KEY_ENTER:
            TypeCharacter(13);
            return;
        // The keypad's corners and centre, where the description gives them
        // other sequences.
        case KEY_A1:
            TypeCharacter('7');
            return;
        case KEY_A3:
            TypeCharacter('9');
            return;
        case KEY_B2:
            TypeCharacter('5');
            return;
        case KEY_C1:
            TypeCharacter('1');
            return;
        case KEY_C3:
            TypeCharacter('3');
            return;
    }
    if (std::uint8_t scan = ExtendedScan(key)) pc::PushKey(0, scan);
}

void Type(int status, wint_t ch) {
    if (status == KEY_CODE_YES)
        TypeKeyCode(static_cast<int>(ch));
    else
        TypeCharacter(ch);
}

// A key sequence that the terminal's description does not know arrives as
// ESC and its bytes. It is dropped whole, so that none of its bytes reads as
// a key: the "1" of an unknown Shift+F1 would otherwise answer a question.
void SkipSequence(wint_t introducer) {
    wint_t ch;
    if (introducer == 'O') {
        get_wch(&ch);
        return;
    }
    while (get_wch(&ch) == OK && (ch < 0x40 || ch > 0x7E)) {
    }
}

void ReadKeys() {
    wint_t ch;
    int status;
    while ((status = get_wch(&ch)) != ERR) {
        if (status == OK && ch == 27) {
            // ncurses gives a lone Esc key only after its escape delay, so
            // a byte that follows at once belongs to a sequence.
            wint_t next;
            int after = get_wch(&next);
            if (after == OK && (next == '[' || next == 'O')) {
                SkipSequence(next);
                continue;
            }
            TypeCharacter(27);
            if (after == ERR) return;
            status = after;
            ch = next;
        }
        Type(status, ch);
    }
}

// Shifted F1 to F10 as xterm sends them (tmux too), for terminal descriptions
// that lack them, such as screen's.
void DefineShiftedFunctionKeys() {
    static const char* const sequences[10] = {"\x1b[1;2P",  "\x1b[1;2Q",  "\x1b[1;2R",  "\x1b[1;2S",  "\x1b[15;2~",
                                              "\x1b[17;2~", "\x1b[18;2~", "\x1b[19;2~", "\x1b[20;2~", "\x1b[21;2~"};
    for (int i = 0; i < 10; ++i)
        if (key_defined(sequences[i]) == 0) define_key(sequences[i], KEY_F(13 + i));
}

// SIGWINCH: a byte into the pipe that the view polls, so that the machine's
// wait ends at once.
void OnResize(int) {
    int saved = errno;
    if (terminal.resizePipe[1] >= 0 && write(terminal.resizePipe[1], "w", 1) < 0) {
        // A full pipe already holds a resize that is yet to be handled.
    }
    errno = saved;
}

// Takes the terminal's size as it is now. What the terminal showed is cut or
// lost, so the next redraw paints it all; a terminal smaller than the PC's
// screen is told so in one line rather than shown a screen cut short.
void FitToTerminal() {
    winsize size{};
    if (ioctl(fileno(terminal.out), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
    resize_term(size.ws_row, size.ws_col);
    clearok(curscr, TRUE);
    terminal.shownValid = false;
    terminal.tooSmall = size.ws_row < pc::kScreenRows || size.ws_col < pc::kScreenColumns;
    if (!terminal.tooSmall) return;
    std::string note = "This terminal is " + std::to_string(size.ws_col) + "x" + std::to_string(size.ws_row) +
                       "; the door's screen needs " + std::to_string(pc::kScreenColumns) + "x" +
                       std::to_string(pc::kScreenRows) + ".";
    attrset(A_NORMAL);
    erase();
    mvaddnstr(0, 0, note.c_str(), size.ws_col);
    refresh();
}

void TakeResizes() {
    char bytes[64];
    while (read(terminal.resizePipe[0], bytes, sizeof bytes) > 0) {
    }
    FitToTerminal();
}

int PutToTerminal(int ch) { return std::fputc(ch, terminal.out); }

void Put(const char* capability) {
    if (capability && capability != reinterpret_cast<char*>(-1)) tputs(capability, 1, PutToTerminal);
}

// The terminal's own sequences for a PC attribute, as DrawCell shows it.
void PutAttribute(std::uint8_t attr) {
    Put(exit_attribute_mode);
    int fg = attr & 0x0F;
    int bg = (attr >> 4) & 7;
    if (terminal.foregrounds != 16 && (fg & 8)) {
        Put(enter_bold_mode);
        fg &= 7;
    }
    if (attr & 0x80) Put(enter_blink_mode);
    if (terminal.foregrounds == 0 || (terminal.pairZeroIsDefault && fg == 7 && bg == 0)) return;
    Put(tiparm(set_a_foreground, CursesColor(fg)));
    Put(tiparm(set_a_background, CursesColor(bg)));
}

// ncurses drew on the terminal's alternate screen, which endwin() takes away.
// The door's last screen is painted again on the terminal's own screen, in
// its colours, with the cursor where the door left it (a viewer: below it): the shell goes on
// from there, as the BBS does on a DOS door's last screen.
void LeaveLastScreen() {
    if (terminal.tooSmall) return;
    Put(clear_screen);
    for (int y = 0; y < pc::kScreenRows; ++y) {
        const pc::Cell* row = pc::machine.screen.cells[y];
        int end = pc::kScreenColumns;
        while (end > 0 && row[end - 1] == pc::Cell{}) --end;
        if (end == 0) continue;
        Put(tiparm(cursor_address, y, 0));
        for (int x = 0; x < end; ++x) {
            if (x == 0 || row[x].attr != row[x - 1].attr) PutAttribute(row[x].attr);
            const char ch = static_cast<char>(row[x].ch);
            std::fputs(Cp437ToUtf8({&ch, 1}, Cp437Controls::Glyphs).c_str(), terminal.out);
        }
        Put(exit_attribute_mode);
    }
    if (terminal.atStop == CursorAtStop::BelowScreen) {
        Put(tiparm(cursor_address, pc::kScreenRows - 1, 0));
        std::fputs("\n", terminal.out);  // the line below, scrolled up when the screen ends the terminal
    } else {
        Put(tiparm(cursor_address, pc::machine.screen.cursorY - 1, pc::machine.screen.cursorX - 1));
    }
    std::fflush(terminal.out);
}

void StopResizeWatch() {
    sigaction(SIGWINCH, &terminal.savedWinch, nullptr);
    for (int& fd : terminal.resizePipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

void TerminateHook() {
    TerminalStop();
    if (previousTerminate) previousTerminate();
    std::abort();
}

void InstallHooks() {
    if (hooksInstalled) return;
    hooksInstalled = true;
    std::atexit(TerminalStop);
    previousTerminate = std::set_terminate(TerminateHook);
}

// Wide glyphs need a UTF-8 locale; the terminals the door meets speak UTF-8
// even where the environment names none.
void UseUtf8Locale() {
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

void TerminalView::Advance(std::int64_t nowNs) {
    if (Pending() && nowNs >= terminal.lastRedrawNs + kRedrawIntervalNs) Redraw(nowNs);
}

std::int64_t TerminalView::NextEventNs() const {
    return Pending() ? terminal.lastRedrawNs + kRedrawIntervalNs : pc::kNever;
}

void TerminalView::AddPollFds(std::vector<pollfd>& fds) {
    fds.push_back({terminal.resizePipe[0], POLLIN, 0});
    polledInput = terminal.inputOpen;
    if (polledInput) fds.push_back({terminal.inFd, POLLIN, 0});
}

void TerminalView::ServicePollFds(const pollfd* fds) {
    if (fds[0].revents & POLLIN) TakeResizes();
    if (!polledInput) return;
    if (fds[1].revents & POLLIN) ReadKeys();
    // A terminal that has gone away would be ready for ever, and the machine
    // would spin: its last keys are taken and it is polled no more.
    if (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) terminal.inputOpen = false;
}

void TerminalView::BeforeWait(std::int64_t nowNs) {
    if (Pending()) Redraw(nowNs);
}

bool TerminalStart(int inFd, int outFd, CursorAtStop atStop) {
    if (terminal.term) return true;
    if (!isatty(inFd) || !isatty(outFd)) return false;
    InstallHooks();
    UseUtf8Locale();
    set_escdelay(kEscapeDelayMs);

    if (pipe2(terminal.resizePipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
    // Installed first, so that ncurses keeps out of resizes: the view takes them.
    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    resize.sa_handler = OnResize;
    sigaction(SIGWINCH, &resize, &terminal.savedWinch);

    struct sigaction saved[std::size(kHostSignals)];
    for (std::size_t i = 0; i < std::size(kHostSignals); ++i) sigaction(kHostSignals[i], nullptr, &saved[i]);
    terminal.in = fdopen(dup(inFd), "r");
    terminal.out = fdopen(dup(outFd), "w");
    if (terminal.in && terminal.out) terminal.term = newterm(nullptr, terminal.out, terminal.in);
    for (std::size_t i = 0; i < std::size(kHostSignals); ++i) sigaction(kHostSignals[i], &saved[i], nullptr);
    if (!terminal.term) {
        if (terminal.in) std::fclose(terminal.in);
        if (terminal.out) std::fclose(terminal.out);
        StopResizeWatch();
        terminal = TerminalState{};
        return false;
    }

    raw();  // Ctrl-C and Ctrl-Z are keys for the door, not signals
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    DefineShiftedFunctionKeys();
    DefineKeypad();
    nodelay(stdscr, TRUE);
    typeahead(-1);  // finish every redraw, even with keys waiting
    curs_set(1);
    SetUpColors();

    terminal.inFd = inFd;
    terminal.inputOpen = true;
    terminal.atStop = atStop;
    FitToTerminal();
    pc::AddComponent(&terminal.view);
    return true;
}

void TerminalStop() {
    if (!terminal.term) return;
    pc::RemoveComponent(&terminal.view);
    curs_set(1);
    endwin();
    LeaveLastScreen();
    delscreen(terminal.term);
    StopResizeWatch();
    std::fclose(terminal.in);
    std::fclose(terminal.out);
    terminal = TerminalState{};
}
