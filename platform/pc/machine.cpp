#include "platform/pc/machine.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>

namespace pc {

Machine machine;

namespace {

// Pumps in a row that find no device changed after which the machine waits.
// A door's wait loop makes a few platform calls per pass, so this is some
// tens of passes that saw nothing new: enough that a loop which acts on the
// clock gets to look at it, few enough that waiting costs nothing.
constexpr int kQuietPumpsBeforeWait = 64;
// While busy, host descriptors are still looked at this often.
constexpr std::int64_t kBusyPollIntervalNs = kNsPerMs;

struct ProgramEnd {
    int exitCode;
};

std::atomic<int> stopCode{-1};
std::atomic<bool> hangupRequested{false};
// Set by a stop or hang-up request: the wait that follows must not sleep.
// Such a request comes from a signal handler, and a signal that lands after
// the pump last looked but before the sleep begins (while the components
// flush the output the caller answers, say) would otherwise be seen only
// when that sleep ends.
std::atomic<bool> wakeRequested{false};

std::int64_t RealNowNs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (t.tv_sec - machine.realStart.tv_sec) * kNsPerSecond + (t.tv_nsec - machine.realStart.tv_nsec);
}

// Polls the components' descriptors for up to timeoutNs (0: just look) and
// lets them service what is ready.
void PollHost(std::int64_t timeoutNs) {
    std::vector<pollfd> fds;
    std::vector<std::size_t> firsts;
    for (Component* c : machine.components) {
        firsts.push_back(fds.size());
        c->AddPollFds(fds);
    }
    // Nanoseconds, not poll()'s milliseconds: a paced line at 115200 bit/s
    // needs a wait of 87 microseconds per byte.
    timespec timeout{timeoutNs / kNsPerSecond, timeoutNs % kNsPerSecond};
    int n;
    if (timeoutNs > 0) {
        // Signals stay blocked from the last look at the wake flag until
        // ppoll() sleeps, which takes the program's own mask for the sleep
        // only: a signal in between is delivered inside ppoll() and ends it.
        sigset_t all, program;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &program);
        if (wakeRequested.exchange(false)) timeout = {};
        n = ppoll(fds.data(), fds.size(), &timeout, &program);
        wakeRequested = false;
        pthread_sigmask(SIG_SETMASK, &program, nullptr);
    } else {
        n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
    }
    if (n <= 0) return;
    // A component may add or remove others while servicing; walk a copy.
    std::vector<Component*> list = machine.components;
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::size_t end = i + 1 < firsts.size() ? firsts[i + 1] : fds.size();
        if (firsts[i] == end) continue;
        bool any = false;
        for (std::size_t k = firsts[i]; k < end; ++k) any |= fds[k].revents != 0;
        if (any) list[i]->ServicePollFds(&fds[firsts[i]]);
    }
}

// When the clock's whole seconds, as the door reads them, next change.
std::int64_t NextWholeSecondNs(std::int64_t now) {
    if (!machine.settings.virtualClock) {
        timespec wall;
        clock_gettime(CLOCK_REALTIME, &wall);
        std::int64_t intoSecond = wall.tv_nsec;
        return now + (kNsPerSecond - intoSecond);
    }
    return (now / kNsPerSecond + 1) * kNsPerSecond;
}

// When the program may next act on the clock: the next whole second, or
// the second it said it waits for. A thousand idle doors that each woke
// every second would keep a core busy with nothing but waking up.
std::int64_t NextClockEventNs(std::int64_t now) {
    std::int64_t next = NextWholeSecondNs(now);
    if (machine.clockInterest < 0) return next;
    DosTime time = TimeOfDay();
    std::int32_t second = time.hour * 3600 + time.minute * 60 + time.second;
    std::int64_t ahead = ((machine.clockInterest - second) % 86400 + 86400) % 86400;
    if (ahead <= 1) return next;
    return next + (std::min(ahead, kLongestClockSleepSeconds) - 1) * kNsPerSecond;
}

void CheckStop() {
    // As DOS takes no Ctrl-Break with interrupts off: the program is in the
    // middle of something it must finish (programming the UART, say).
    if (machine.ending || machine.cpu.inHandler || !machine.cpu.interruptFlag) return;
    int code = stopCode.load();
    if (code >= 0) {
        stopCode = -1;
        machine.stoppedFromOutside = true;
        Halt(code);
    }
    if (machine.settings.virtualClock && machine.virtualNowNs >= machine.settings.virtualLimitNs) {
        std::fprintf(stderr, "machine: the program ran past its virtual time limit\n");
        Halt(kRunawayExitCode);
    }
}

// The devices moved to the present and a pending interrupt taken; true when
// something changed since the last step.
bool Step() {
    // A handler's port accesses pump too; the devices stand still meanwhile.
    if (machine.pumpDepth > 0) return true;
    ++machine.pumpDepth;
    struct Depth {
        ~Depth() { --machine.pumpDepth; }
    } depth;

    std::int64_t now = NowNs();
    if (!machine.settings.virtualClock && now - machine.lastHostPollNs >= kBusyPollIntervalNs) {
        machine.lastHostPollNs = now;
        PollHost(0);
    }
    for (std::size_t i = 0; i < machine.components.size(); ++i) machine.components[i]->Advance(now);
    DeliverInterrupts();
    CheckStop();

    std::uint64_t changes = machine.DeviceChanges();
    if (changes == machine.deviceChanges) return false;
    machine.deviceChanges = changes;
    return true;
}

}  // namespace

std::uint64_t Machine::DeviceChanges() const {
    return cpu.changes + pics.changes + comPorts.changes + keyboard.changes + screen.changes + dosFiles.changes;
}

void Reset(const Settings& settings) {
    Machine& m = machine;
    ResetDosFiles();
    m.settings = settings;
    m.components.clear();
    m.virtualNowNs = 0;
    clock_gettime(CLOCK_MONOTONIC, &m.realStart);
    m.clockInterest = -1;
    m.deviceChanges = 0;
    m.quietPumps = 0;
    m.lastHostPollNs = 0;
    m.pumpDepth = 0;
    m.ending = false;
    m.stoppedFromOutside = false;
    stopCode = -1;
    hangupRequested = false;
    wakeRequested = false;
    ExitProc = nullptr;

    m.screen = Screen{};
    m.keyboard = Keyboard{};
    m.bus.ranges.clear();
    ResetCpu();
    ResetPics();
    ResetComPorts(settings.comPorts);
}

const Settings& CurrentSettings() { return machine.settings; }

void AddComponent(Component* component) { machine.components.push_back(component); }

void RemoveComponent(Component* component) {
    auto& list = machine.components;
    list.erase(std::remove(list.begin(), list.end(), component), list.end());
}

void WakeForClockAt(std::int32_t secondOfDay) { machine.clockInterest = secondOfDay; }

std::int64_t NowNs() { return machine.settings.virtualClock ? machine.virtualNowNs : RealNowNs(); }

void Pump() {
    if (Step())
        machine.quietPumps = 0;
    else if (++machine.quietPumps >= kQuietPumpsBeforeWait)
        WaitForEvents(kNever);
}

void WaitForEvents(std::int64_t deadlineNs) {
    machine.quietPumps = 0;
    std::int64_t now = NowNs();
    for (std::size_t i = 0; i < machine.components.size(); ++i) machine.components[i]->BeforeWait(now);
    std::int64_t deadline = std::min(deadlineNs, NextClockEventNs(now));
    for (Component* c : machine.components) deadline = std::min(deadline, c->NextEventNs());
    if (machine.settings.virtualClock) {
        PollHost(0);
        deadline = std::min(deadline, machine.settings.virtualLimitNs);
        if (deadline > machine.virtualNowNs) machine.virtualNowNs = deadline;
    } else {
        PollHost(std::max<std::int64_t>(deadline - now, 0));
        machine.lastHostPollNs = NowNs();
    }
    now = NowNs();
    for (std::size_t i = 0; i < machine.components.size(); ++i) machine.components[i]->Advance(now);
}

void WaitUntil(std::int64_t deadlineNs) {
    for (;;) {
        // Not Pump: its wait would not end at the deadline.
        Step();
        if (NowNs() >= deadlineNs) return;
        WaitForEvents(deadlineNs);
    }
}

DosTime TimeOfDay() {
    if (machine.settings.virtualClock) {
        std::int64_t centis = machine.settings.virtualStartSeconds * 100LL + machine.virtualNowNs / 10'000'000;
        std::int64_t inDay = centis % (86400 * 100);
        int seconds = static_cast<int>(inDay / 100);
        return {seconds / 3600, seconds / 60 % 60, seconds % 60, static_cast<int>(inDay % 100)};
    }
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    tm local;
    localtime_r(&wall.tv_sec, &local);
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(wall.tv_nsec / 10'000'000)};
}

DosDate Today() {
    if (machine.settings.virtualClock) {
        // The virtual clock keeps its start date; a test that crosses
        // midnight only needs the time of day to wrap.
        return machine.settings.virtualDate;
    }
    time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

namespace {

// Runs one routine of the program; a Halt inside it, or a run-time error,
// gives the exit code.
void RunPart(void (*routine)(), int& code) {
    try {
        routine();
    } catch (const ProgramEnd& end) {
        code = end.exitCode;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Run-time error: %s\n", error.what());
        code = kRuntimeErrorExitCode;
    }
}

}  // namespace

int RunProgram(void (*entry)()) {
    int code = 0;
    RunPart(entry, code);
    machine.ending = true;
    while (ExitProc) {
        ExitProcedure procedure = ExitProc;
        ExitProc = nullptr;
        RunPart(procedure, code);
    }
    return code;
}

bool Ending() { return machine.ending; }

void RequestStop(int exitCode) {
    int expected = -1;
    stopCode.compare_exchange_strong(expected, exitCode);
    wakeRequested = true;
}

void RequestHangup() {
    hangupRequested = true;
    wakeRequested = true;
}
bool HangupRequested() { return hangupRequested; }

}  // namespace pc

ExitProcedure ExitProc = nullptr;

void Halt(int exitCode) { throw pc::ProgramEnd{exitCode}; }

bool StoppedFromOutside() { return pc::machine.stoppedFromOutside; }
