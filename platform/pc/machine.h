// The virtual PC's heart: its clock, the pump that the platform calls run,
// and the one place where the program waits.
//
// The door busy-polls as it would on DOS. Every platform call that reaches
// a device or the clock pumps: the components (devices with timing,
// host-side backends with file descriptors) are advanced to the present,
// and the processor takes a pending interrupt.
// Whether the program is waiting is read from the devices, in one place
// (Pump): each device counts the changes of its own state (a byte moved
// between a line and a UART, a register written, a read that found a new
// value, the interrupt flag set or cleared, a key typed or taken, a screen
// cell or a file changed). A run of pumps that finds none of them changed
// is a program polling for something that has not come, and the machine
// waits: it tells every component, then blocks in poll() on their
// descriptors until one is ready or the earliest timer is due (a
// component's next event, or the clock's next whole second). On the
// virtual clock that tests use, the wait jumps the clock to the deadline.
#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/pc/component.h"
#include "platform/pc/comports.h"
#include "platform/pc/cpu.h"
#include "platform/pc/dosfiles.h"
#include "platform/pc/iobus.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/pic.h"
#include "platform/pc/screen.h"

namespace pc {

struct Settings {
    // Virtual clock: time moves only while the program waits.
    bool virtualClock = false;
    // Where the virtual clock starts: seconds since local midnight, and the date.
    std::int32_t virtualStartSeconds = 10 * 3600;
    DosDate virtualDate{2026, 12, 22, 2};
    // Ends a run (exit code kRunawayExitCode) that is still going after this
    // much virtual time: a guard for tests.
    std::int64_t virtualLimitNs = kNever;
    // A fixed seed for Randomize; otherwise it seeds from the clock.
    std::optional<std::uint32_t> randomSeed;
    // DOS version as function 30h returns it: major low, minor high (6.22).
    std::uint16_t dosVersion = 0x1606;
    // A display adapter with graphics (a VGA); without one the operator's
    // status row shows its values in light grey.
    bool graphicsAdapter = true;
    // The command line's parameters, without the program name.
    std::vector<std::string> params;
    // The program's environment (GetEnv): names and code page 437 values.
    std::map<std::string, std::string> environment;
    // DOS drive letters (upper case) and the host directories they stand for;
    // a name on a drive that is not here is a path that is not found.
    std::map<char, std::string> drives;
    // Where the program's messages for the sysop go (SysopLog); nowhere when empty.
    std::function<void(std::string_view)> sysopLog;
    // The UARTs' kinds and whether the lines are paced.
    ComPortSettings comPorts;
};

// The virtual PC: its devices, each a struct of registers that the program
// reads and writes through the platform calls, the components that drive
// them, and the clock.
struct Machine {
    Settings settings;

    CpuState cpu;
    PicPair pics;
    ComPorts comPorts;
    Screen screen;
    Keyboard keyboard;
    DosFiles dosFiles;
    IoBus bus;

    std::vector<Component*> components;
    std::int64_t virtualNowNs = 0;
    timespec realStart{};
    std::int32_t clockInterest = -1;  // WakeForClockAt
    // The devices' change counts at the last pump, and the pumps since then
    // that found them the same.
    std::uint64_t deviceChanges = 0;
    int quietPumps = 0;
    std::int64_t lastHostPollNs = 0;
    int pumpDepth = 0;
    bool ending = false;
    bool stoppedFromOutside = false;

    // Every change of the devices' state that the program made or may act on.
    std::uint64_t DeviceChanges() const;
};

// The one machine that the platform calls reach.
extern Machine machine;

constexpr int kRunawayExitCode = 254;
constexpr int kRuntimeErrorExitCode = 255;

// A fresh machine, as at power-on with the BIOS done: the clock restarted,
// every device reset (the files closed, the 8259s initialised, the COM
// ports on the bus), no components but the COM ports, no pending stop.
void Reset(const Settings& settings);
const Settings& CurrentSettings();

void AddComponent(Component* component);
void RemoveComponent(Component* component);

// Run by the platform calls that reach a device or the clock; waits after a
// run of pumps that found nothing changed.
void Pump();

// Nanoseconds since Reset, on the real or the virtual clock.
std::int64_t NowNs();
// Pumps, waiting whenever nothing happens, until the clock reaches the deadline.
void WaitUntil(std::int64_t deadlineNs);
// One wait for whatever comes first: input, a component's event, the next
// whole second, or the deadline.
void WaitForEvents(std::int64_t deadlineNs);

// The program's waits wake for the clock only when it reaches this second
// of the day (at the latest every kLongestClockSleepSeconds); -1: at
// every whole second, the default.
void WakeForClockAt(std::int32_t secondOfDay);
constexpr std::int64_t kLongestClockSleepSeconds = 60;

// Seconds since local midnight with hundredths, and today's date, on the
// machine's clock (the host's local time, or the virtual clock).
DosTime TimeOfDay();
DosDate Today();

// Runs the program's entry, then the exit-procedure chain, on every way out:
// a return (exit code 0), Halt, a stop from outside, a runaway, or an
// exception that escapes (a run-time error, kRuntimeErrorExitCode).
// Returns the exit code.
int RunProgram(void (*entry)());
// True from the moment the program's entry has ended: the exit procedures run.
bool Ending();

// A stop asked from outside (a signal): the next pump outside an interrupt
// handler ends the program with this code. Safe to call from a signal handler.
void RequestStop(int exitCode);
// SIGHUP: the caller's line is gone. Safe from a signal handler; the lines
// look at HangupRequested() when they are advanced.
void RequestHangup();
bool HangupRequested();

}  // namespace pc
