// The PC services the door takes from DOS, the BIOS and the text console:
// an 80x25 text screen with a window, the keyboard, the clock and date, the
// DOS file functions with their sharing modes, the command line, random numbers
// and the end of the program with its chain of exit procedures.
//
// Every call that reaches the keyboard, the screen (not its text attribute
// or the cursor's place), the files or the clock pumps the virtual machine
// (see platform/pc/machine.h), so a door that busy-polls these services as
// it would on DOS gives the machine the chance to move serial bytes, raise
// interrupts, redraw the operator's screen and, when nothing happens, sleep
// until something can.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// ---------------------------------------------------------------- console
// Screen cells are 1-based: columns 1 to 80, rows 1 to 25.

// Text window in screen cells; invalid values are ignored. The cursor goes
// to the window's top-left corner.
void ConWindow(int left, int top, int right, int bottom);
// Blanks the window in the current attribute; cursor to its top-left.
void ConClearWindow();
// Cursor position relative to the window; a move outside it is ignored.
void ConGotoXY(int column, int row);
int ConWhereX();
int ConWhereY();

// Window-aware console output at the cursor in the current attribute:
// CR to column 1, LF one row down, scrolling the window at its last row,
// wrapping at its right edge.
void ConWrite(std::string_view text);
void ConWriteInt(long value);
void ConWriteLn(std::string_view text = {});

// Foreground 0 to 15, not blinking; a value with any of bits 4 to 7 set means
// (value and 15), blinking. The background stays.
void ConTextColor(int color);
// Background 0 to 7; foreground and blink stay.
void ConTextBackground(int color);
// Sets attribute bit 3 (high intensity).
void ConHighVideo();
// The attribute found when the console started.
void ConRestoreStartupAttr();
std::uint8_t ConTextAttr();

// DOS function 2: one character to the standard output, at the cursor in the
// current attribute, as the BIOS teletype does. ANSI escape sequences (ESC [
// parameters and a final letter) are taken in and not shown; the door sets the
// local colours itself.
void DosDisplayChar(std::uint8_t ch);

// Off: Ctrl-Break (and Ctrl-C) typed on the keyboard does not end the program
// and reads as 3.
void ConSetCtrlBreakCheck(bool on);

// The display-adapter probe; -2 in either value means no graphics hardware.
void DetectGraph(int& driver, int& mode);

// ---------------------------------------------------------------- keyboard
// A key is waiting. An extended key reads as 0 and then its scan code, and
// counts as waiting until the scan code is read.
bool KeyPressed();
// One byte; waits (pumping the machine) when no key is waiting.
std::uint8_t ReadKey();

// ---------------------------------------------------------------- clock
struct DosTime {
    int hour, minute, second, hundredths;  // function 2Ch
};
struct DosDate {
    int year, month, day, dayOfWeek;  // function 2Ah; dayOfWeek 0 is Sunday
};
DosTime DosGetTime();
DosDate DosGetDate();
// Not DOS but the virtual PC's idle hint: a program that polls for input
// until the clock reaches secondOfDay (seconds since local midnight) says
// so, and the machine's waits then sleep through the whole seconds before
// it (input, devices and signals still wake them). -1 takes it back: the
// waits wake for every whole second, which any program may be watching.
void IdleUntilSecond(std::int32_t secondOfDay);

// ---------------------------------------------------------------- random numbers
// Seeds the generator from the clock (or from the machine's fixed seed, for tests).
void Randomize();
// 0 to bound - 1; 0 when bound is 0 or less.
int Random(int bound);

// ---------------------------------------------------------------- command line
int ParamCount();
// Parameter n from 1; empty beyond the last.
std::string ParamStr(int n);

// ---------------------------------------------------------------- environment
// A variable of the program's environment, code page 437; empty when unset.
std::string GetEnv(std::string_view name);

// ---------------------------------------------------------------- the sysop's log
// A message for the sysop, besides what the screen shows: the host writes it
// where a sysop looks when nobody watches the screen (its log, stderr).
void SysopLog(std::string_view text);

// ---------------------------------------------------------------- program end
using ExitProcedure = void (*)();
// The exit-procedure chain entry: at the end of the program the entry that is
// installed runs; an exit procedure hands on by putting back the one it replaced.
extern ExitProcedure ExitProc;
// Ends the program with the exit code, from anywhere: control unwinds to the
// program's entry (RunProgram in platform/pc/machine.h), which runs the exit
// procedures and returns the code.
[[noreturn]] void Halt(int exitCode);
// True once a stop from outside (the sysop's signal) has ended the program.
bool StoppedFromOutside();

// ---------------------------------------------------------------- DOS files
// DOS error codes as DOS gives them.
enum : std::uint16_t {
    kDosOk = 0,
    kDosFileNotFound = 2,
    kDosPathNotFound = 3,
    kDosTooManyOpenFiles = 4,
    kDosAccessDenied = 5,
    kDosInvalidHandle = 6,
    kDosNoMoreFiles = 18,
    kDosSharingViolation = 32,
    kDosLockViolation = 33,
};

// A handle or a count, and the DOS error (0 on success).
struct DosResult {
    std::uint16_t value = 0;
    std::uint16_t error = 0;
    bool Ok() const { return error == 0; }
};

// Function 30h: major version in the low byte, minor in the high byte.
std::uint16_t DosVersion();
// Function 3Dh with the DOS open-mode byte: access in bits 0 to 2 (0 read,
// 1 write, 2 both), sharing in bits 4 to 6 (0 compatibility, 1 deny read and
// write, 2 deny write, 3 deny read, 4 deny none). Sharing holds between all
// processes of this machine from DOS 3 on.
DosResult DosOpen(std::string_view name, std::uint8_t openMode);
// Function 3Ch: a new or emptied file, open for reading and writing.
DosResult DosCreate(std::string_view name, std::uint8_t attributes);
// Function 3Fh: the count read, 0 at the end of the file.
DosResult DosRead(std::uint16_t handle, void* buffer, std::uint16_t count);
// Function 40h: the count written.
DosResult DosWrite(std::uint16_t handle, const void* buffer, std::uint16_t count);
// Function 3Eh.
std::uint16_t DosClose(std::uint16_t handle);
// Function 42h: whence 0 from the start, 1 from the current position, 2 from
// the end; the new position.
struct DosSeekResult {
    std::uint32_t position = 0;
    std::uint16_t error = 0;
};
DosSeekResult DosSeek(std::uint16_t handle, std::int32_t offset, int whence);
// Function 41h.
std::uint16_t DosDelete(std::string_view name);
// Function 56h. Unlike DOS 3, an existing new name is replaced in one step,
// so a reader sees either the old file or the new one; only a regular file
// is replaced (anything else there is error 5).
std::uint16_t DosRename(std::string_view oldName, std::string_view newName);
// A new file, open for writing, that is to take the place of the file the
// name stands for once it is written whole (the file a symbolic link there
// points at). It is made under a unique name beside that file, never
// through a link or over another file; a read-only file or one that is not
// a regular file in that place is error 5.
DosResult DosCreateReplacement(std::string_view name);
// Closes a handle of DosCreateReplacement: with keep, its file replaces the
// old one in one step; without (or when that fails: the error), it is
// removed and the old one stays. DosClose of such a handle does not keep it.
std::uint16_t DosCloseReplacement(std::uint16_t handle, bool keep);
// The open file of the handle is the one the name stands for now (a rename
// has not put another in its place, nor a delete taken it away).
bool DosSameFile(std::uint16_t handle, std::string_view name);
// Function 5Ch: lock (or unlock) a region of an open file against other
// handles and processes; error 33 while another holds any of it.
std::uint16_t DosLockRegion(std::uint16_t handle, std::uint32_t offset, std::uint32_t length);
std::uint16_t DosUnlockRegion(std::uint16_t handle, std::uint32_t offset, std::uint32_t length);
// Functions 4Eh: 0 when an entry matching the name and the attribute mask
// exists, else the DOS error (2, 3 or 18).
std::uint16_t DosFindFirst(std::string_view name, std::uint8_t attributeMask);

// A file of fixed-size records, opened with an open-mode byte (the record file
// that the question file uses).
struct RecordFile {
    std::uint16_t handle = 0xFFFF;
    std::uint16_t recordSize = 0;
    bool open = false;
};
// 0 or the DOS error.
std::uint16_t RecordFileOpen(RecordFile& file, std::string_view name, std::uint16_t recordSize, std::uint8_t openMode);
// Whole records in the file.
std::int32_t RecordFileSize(RecordFile& file);
std::uint16_t RecordFileSeek(RecordFile& file, std::int32_t record);
// 0 when a whole record was read.
std::uint16_t RecordFileRead(RecordFile& file, void* record);
std::uint16_t RecordFileClose(RecordFile& file);
