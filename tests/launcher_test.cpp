// The launcher for today's BBS software: DOOR32.SYS and DOOR.SYS read the
// way packages write them, what the door is told (capped, cleaned, the
// caller's line), the drop file it writes read back by the door itself, and
// the launcher program handing a socket to a door.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/dropfile.h"
#include "door/visit.h"
#include "sharedtext/sharedtext.h"
#include "tests/support/door_process.h"
#include "tests/support/visit.h"
#include "tools/host/bbsdropfile.h"
#include "tools/host/doordropfile.h"
#include "tools/host/launcher.h"

namespace {

// The line end follows the last line too, so the text closes with one; an empty list gives an
// empty text.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// A DOOR32.SYS as a telnet BBS writes it.
std::vector<std::string> Door32Lines() {
    // Entry n holds line n + 1 of the file: the real name is at index 5, the alias at 6, the
    // security level at 7 and the minutes at 8.
    return {"2", "7", "38400", "Some BBS 1.0", "12", "Ann Smith", "annie", "50", "45", "1", "3"};
}

// A 52-line DOOR.SYS whose password and phone lines hold what must never
// reach the door.
std::vector<std::string> DoorSysLines() {
    std::vector<std::string> lines(52, "");
    lines[0] = "COM1:";
    lines[1] = "19200";
    lines[3] = "2";
    lines[9] = "Bob Jones";
    lines[10] = "Springfield";
    lines[11] = "555-0100";
    lines[12] = "555-0199";
    lines[13] = "SECRET";
    lines[14] = "40";
    lines[18] = "25";
    lines[19] = "GR";
    return lines;
}

std::string Door32(std::size_t line, const std::string& text) {
    std::vector<std::string> lines = Door32Lines();
    lines[line - 1] = text;
    return Join(lines, "\r\n");
}

TEST(Door32Sys, ReadsTheCallerAsPackagesWriteIt) {
    BbsCaller caller = ParseDoor32Sys(Join(Door32Lines(), "\r\n"));
    EXPECT_EQ(caller.comm, CommType::Telnet);
    EXPECT_EQ(caller.handle, 7);
    EXPECT_EQ(caller.baud, 38400);
    EXPECT_EQ(caller.name, "annie");  // the alias, the name other callers know
    EXPECT_EQ(caller.securityLevel, 50);
    EXPECT_EQ(caller.minutes, 45);
    EXPECT_TRUE(caller.ansi);
    EXPECT_EQ(caller.node, 3);

    // Bare LF, blanks around numbers, no node line, and a Ctrl-Z after the data.
    std::vector<std::string> lines = Door32Lines();
    // Ten lines remain without the node line, and the node is then read as 0 instead of being
    // refused.
    lines.pop_back();
    lines[7] = "  50 ";
    std::string text = Join(lines, "\n") + "\x1A" + "garbage\n";
    caller = ParseDoor32Sys(text);
    EXPECT_EQ(caller.securityLevel, 50);
    EXPECT_EQ(caller.name, "annie");
    EXPECT_EQ(caller.node, 0);
}

// As the door reads a line: its first 255 characters, the rest passed over.
TEST(Door32Sys, ALongLineIsTakenAsFarAsTheDoorReadsOne) {
    std::vector<std::string> lines = Door32Lines();
    lines[3] = std::string(100000, 'B');  // the BBS's name, which nothing uses
    lines[6] = std::string(300, 'a');
    BbsCaller caller = ParseDoor32Sys(Join(lines, "\r\n"));
    EXPECT_EQ(caller.name, std::string(255, 'a'));
    EXPECT_EQ(caller.securityLevel, 50);
}

TEST(Door32Sys, TypesEmulationsAndNames) {
    struct Case {
        std::size_t line;
        std::string text;
        CommType comm;
        bool ansi;
        std::string name;
    };
    // A row changes one line, so its other expectations are the values of the unchanged file:
    // telnet, ANSI on, "annie". Emulation is accepted as a number or a word, in either case and
    // with blanks around it, and RIP counts as ANSI.
    const Case cases[] = {
        {1, "0", CommType::Local, true, "annie"},          {1, "1", CommType::Serial, true, "annie"},
        {10, "0", CommType::Telnet, false, "annie"},       {10, "4", CommType::Telnet, true, "annie"},
        {10, "ANSI", CommType::Telnet, true, "annie"},     {10, "ansi", CommType::Telnet, true, "annie"},
        {10, " ASCII ", CommType::Telnet, false, "annie"}, {10, "RIP", CommType::Telnet, true, "annie"},
        {7, "", CommType::Telnet, true, "Ann Smith"},  // no alias: the real name
    };
    for (const Case& c : cases) {
        BbsCaller caller = ParseDoor32Sys(Door32(c.line, c.text));
        EXPECT_EQ(caller.comm, c.comm) << c.text;
        EXPECT_EQ(caller.ansi, c.ansi) << c.text;
        EXPECT_EQ(caller.name, c.name) << c.text;
    }
}

// Line 9 as the package that wrote it means it, known by line 4: WWIV
// writes seconds there.
TEST(Door32Sys, ReadsTheTimeLeftAsThePackageMeansIt) {
    struct Case {
        const char* bbsId;
        const char* timeLeft;
        long minutes;
    };
    const Case cases[] = {
        {"Some BBS 1.0", "45", 45},
        {"Mystic 1.12", "2880", 2880},  // capped only when the door is told
        {"WWIV 5.9.0development", "2880", 48},
        {"WWIV 5.9.0development", "2939", 48},  // whole minutes: none more than given
        {"WWIV 5.9.0development", "59", 0},
        {" WWIV 5.8.0.3425 ", "600", 10},
        {"WWIVnet gateway", "45", 45},  // another package's name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bbsId) + " " + c.timeLeft);
        std::vector<std::string> lines = Door32Lines();
        lines[3] = c.bbsId;
        lines[8] = c.timeLeft;
        EXPECT_EQ(ParseDoor32Sys(Join(lines, "\r\n")).minutes, c.minutes);
    }
}

TEST(Door32Sys, RefusesWhatCannotBeUsedNamingTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    std::vector<std::string> short8 = Door32Lines();
    short8.resize(8);
    std::vector<std::string> noNames = Door32Lines();
    noNames[5] = noNames[6] = " ";
    // The row with escaped bytes gives its length, 6, because a string built from the bare literal
    // would stop at the zero byte after four characters.
    const Case cases[] = {
        {"", "line 1 (comm type): missing (the file has 0 lines)"},
        {Door32(1, "3"), "line 1 (comm type): not 0 (local), 1 (serial) or 2 (telnet)"},
        {Door32(1, "telnet"), "line 1 (comm type): not a number: \"telnet\""},
        {Door32(8, "high"), "line 8 (security level): not a number"},
        {Door32(9, "45 minutes"), "line 9 (minutes left): not a number"},
        {Door32(10, "PETSCII"), "line 10 (emulation): no such emulation"},
        {Door32(10, "7"), "line 10 (emulation): no such emulation"},
        {Join(short8, "\r\n"), "line 9 (minutes left): missing (the file has 8 lines)"},
        {Join(noNames, "\r\n"), "line 6 (real name): empty"},
        // The line's own bytes are shown escaped, never as they stand.
        {Door32(8, std::string("\x1B[2J\0\xFF", 6)), "line 8 (security level): not a number: \"\\x1B[2J\\x00\\xFF\""},
    };
    for (const Case& c : cases) {
        try {
            // Reaching the next line means that nothing was thrown. An exception of another type
            // passes the handler below and fails the test as well.
            ParseDoor32Sys(c.text);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& error) {
            // A search, not a comparison: the error may carry more text around the expected part.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST(Door32Sys, NumbersBeyond64BitsAreTheNearestTheyHold) {
    // Two steps are checked together. The 24 digits must neither throw nor wrap in the parser, and
    // PlanLaunch then caps the huge value to the door's 16 bits, 32767. In the same way the
    // minutes end at 0 or 1440, according to their sign.
    BbsCaller caller = ParseDoor32Sys(Door32(8, "999999999999999999999999"));
    EXPECT_EQ(PlanLaunch(caller, -1).caller.securityLevel, 32767);
    caller = ParseDoor32Sys(Door32(9, "-999999999999999999999999"));
    EXPECT_EQ(PlanLaunch(caller, -1).caller.minutes, 0);
    caller = ParseDoor32Sys(Door32(9, "99999999999999999999"));
    EXPECT_EQ(PlanLaunch(caller, -1).caller.minutes, 1440);
}

TEST(DoorSys, ReadsTheLinesTheDoorNeedsAndNoOther) {
    BbsCaller caller = ParseDoorSys(Join(DoorSysLines(), "\r\n"));
    EXPECT_EQ(caller.comm, CommType::Serial);
    // No socket number is taken from DOOR.SYS, so the handle is -1, which PlanLaunch treats as no
    // socket.
    EXPECT_EQ(caller.handle, -1);
    EXPECT_EQ(caller.baud, 19200);
    EXPECT_EQ(caller.name, "Bob Jones");
    EXPECT_EQ(caller.securityLevel, 40);
    EXPECT_EQ(caller.minutes, 25);
    EXPECT_TRUE(caller.ansi);
    EXPECT_EQ(caller.node, 2);
    // The check is made on the text the door will read, after parsing and planning. Searching for
    // "555" covers both phone lines.
    std::string written = DoorDropFileText(PlanLaunch(caller, -1).caller);
    for (const char* secret : {"SECRET", "555", "Springfield"}) EXPECT_EQ(written.find(secret), std::string::npos);

    struct Case {
        std::size_t line;
        std::string text;
        CommType comm;
        bool ansi;
    };
    // COM0: means a local caller. The port name is accepted in small letters and without its
    // colon, and NG and 7E both turn ANSI off.
    const Case cases[] = {
        {1, "COM0:", CommType::Local, true},
        {1, "com2", CommType::Serial, true},
        {20, "NG", CommType::Serial, false},
        {20, "7E", CommType::Serial, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = DoorSysLines();
        lines[c.line - 1] = c.text;
        caller = ParseDoorSys(Join(lines, "\n"));
        EXPECT_EQ(caller.comm, c.comm) << c.text;
        EXPECT_EQ(caller.ansi, c.ansi) << c.text;
    }
    std::vector<std::string> lines = DoorSysLines();
    // A first line that names no COM port is refused, not taken for a local caller.
    lines[0] = "LPT1:";
    EXPECT_THROW(ParseDoorSys(Join(lines, "\r\n")), std::invalid_argument);
    lines.resize(19);
    EXPECT_THROW(ParseDoorSys(Join(lines, "\r\n")), std::invalid_argument);
}

// The standard telnet caller with a chosen socket number; -1 means none. The remaining values are
// those of Door32Lines, such as 45 minutes and 38400 baud.
BbsCaller TelnetCaller(int handle) {
    BbsCaller caller = ParseDoor32Sys(Join(Door32Lines(), "\r\n"));
    caller.handle = handle;
    return caller;
}

TEST(PlanLaunch, CapsWhatTheDoorCannotHold) {
    struct Case {
        // The launcher's values are long, while the door's fields have 16 bits, signed for minutes
        // and security and unsigned for the rate.
        long minutes, security, baud;
        std::int16_t doorMinutes, doorSecurity;
        std::uint16_t rate;
    };
    // Values must be capped, not cut to 16 bits: a plain cast would turn security 99999 into
    // -31073 and rate 115200 into 49664. Minutes are kept between 0 and 1440, one day. A rate of 0
    // from a telnet caller becomes 38400, since the door takes 0 for a local caller.
    const Case cases[] = {
        {45, 50, 38400, 45, 50, 38400},       {5000, 50, 38400, 1440, 50, 38400},
        {-5, 50, 38400, 0, 50, 38400},        {45, 99999, 19200, 45, 32767, 19200},
        {45, -99999, 2400, 45, -32768, 2400}, {45, 50, 0, 45, 50, 38400},  // telnet packages often write no rate
        {45, 50, 115200, 45, 50, 38400},                                   // beyond the door's 16 bits
    };
    for (const Case& c : cases) {
        BbsCaller caller = TelnetCaller(-1);
        caller.minutes = c.minutes;
        caller.securityLevel = c.security;
        caller.baud = c.baud;
        DoorCaller door = PlanLaunch(caller, -1).caller;
        EXPECT_EQ(door.minutes, c.doorMinutes) << c.minutes;
        EXPECT_EQ(door.securityLevel, c.doorSecurity) << c.security;
        EXPECT_EQ(door.rate, c.rate) << c.baud;
    }
}

// The descriptors decide, whatever the comm type says: WWIV writes comm type
// 0 with the caller's real socket, Synchronet 0 and handle -1 for a program
// whose caller is on the pty it opened; only with neither is it the console.
TEST(PlanLaunch, TheCallersLineIsWhatTheDescriptorsAre) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    int closed = dup(pipeFds[0]);
    close(closed);
    const std::string socket0 = "socket:" + std::to_string(pair[0]);
    const std::string socket1 = "socket:" + std::to_string(pair[1]);
    struct Case {
        CommType comm;
        int handle, override;
        bool doorTerminal;
        std::string line;
    };
    const Case cases[] = {
        {CommType::Telnet, pair[0], -1, false, socket0},
        {CommType::Telnet, closed, -1, false, "stdio"},      // not an open descriptor
        {CommType::Telnet, pipeFds[0], -1, false, "stdio"},  // open, but no socket
        {CommType::Telnet, -1, -1, false, "stdio"},
        {CommType::Telnet, closed, pair[1], false, socket1},  // --socket wins
        {CommType::Telnet, pair[0], -1, true, socket0},       // a pty beside the socket: the socket said
        {CommType::Serial, -1, -1, false, "stdio"},
        {CommType::Local, pair[0], -1, false, socket0},  // WWIV's way
        {CommType::Local, -1, pair[1], false, socket1},
        {CommType::Local, -1, -1, true, "stdio"},       // Synchronet's stdio programs
        {CommType::Local, pair[0], -1, true, "stdio"},  // WWIV's stdio chains relay their pty
        {CommType::Local, -1, pair[1], true, socket1},  // --socket is the sysop's word
        {CommType::Local, -1, -1, false, ""},           // the console
        {CommType::Local, pipeFds[0], -1, false, ""},
    };
    for (const Case& c : cases) {
        BbsCaller caller = TelnetCaller(c.handle);
        caller.comm = c.comm;
        LaunchPlan plan = PlanLaunch(caller, c.override, c.doorTerminal);
        EXPECT_EQ(plan.line, c.line) << static_cast<int>(c.comm) << " " << c.handle << " " << c.override << " "
                                     << c.doorTerminal;
        EXPECT_EQ(plan.caller.rate, c.line.empty() ? 0 : 38400);
    }
    for (int fd : {pair[0], pair[1], pipeFds[0], pipeFds[1]}) close(fd);
}

TEST(PlanLaunch, CleansNamesAndRefusesNone) {
    struct Case {
        std::string name, clean;
    };
    // Control bytes and 0x7F are removed wherever they stand, and blanks at the ends. Only the
    // escape byte of "\x1B[2J" goes, so "[2J" stays as plain text. Some literals are split because
    // a hex escape takes in all the hex digits that follow: unsplit, the 'b' after \x7F would
    // become part of the number.
    const Case cases[] = {
        {"annie", "annie"},
        {"  ann\x1B[2Jie\t ", "ann[2Jie"},
        {"a\x7F"
         "b\rc",
         "abc"},
        {std::string(50, 'x'), std::string(kMaxCallerName, 'x')},
        {"\x81"
         "berall",
         "\x81"
         "berall"},  // code page 437 letters stay
    };
    for (const Case& c : cases) {
        BbsCaller caller = TelnetCaller(-1);
        caller.name = c.name;
        EXPECT_EQ(PlanLaunch(caller, -1).caller.name, c.clean);
    }
    BbsCaller caller = TelnetCaller(-1);
    // Escape, bell and a blank: nothing is left after cleaning, and an empty name is refused.
    caller.name = "\x1B\x07 ";
    EXPECT_THROW(PlanLaunch(caller, -1), std::invalid_argument);
}

void ReadTheDropFile() {
    // ReadDropFile takes no argument, so the file name has to be in visit.DropFileText before the
    // call.
    AssignShared(visit.DropFileText, "TBDOORS.DAT");
    ReadDropFile();
}

// The door's own reader takes exactly what was meant; a local caller keeps
// the door off the serial port.
TEST(DoorDropFile, TheDoorReadsWhatWasWritten) {
    struct Case {
        DoorCaller caller;
    };
    // Rate 0 in both rows makes the caller local. The second row carries a negative security level
    // and 1440 minutes, the most that PlanLaunch lets through.
    const Case cases[] = {
        {{"Ann Smith", 50, 45, true, 0}},
        {{"bob", -5, 1440, false, 0}},
    };
    for (const Case& c : cases) {
        TestVisit v;
        WriteDoorDropFile(v.Dir(), c.caller);
        // An ASSERT, because the globals checked below mean nothing if the reader ended with an
        // error.
        ASSERT_EQ(v.RunEntry(ReadTheDropFile), 0);
        EXPECT_EQ(callerInfo.UserName.Str(), c.caller.name);
        EXPECT_EQ(callerInfo.SecurityLevel, c.caller.securityLevel);
        EXPECT_EQ(callerInfo.MinutesAllowed, c.caller.minutes);
        EXPECT_EQ(doorFlags.AnsiEnabled, c.caller.ansi);
        EXPECT_TRUE(doorFlags.LocalMode);
        EXPECT_EQ(callerInfo.StatusLineSwitch, 0);
    }
    DoorCaller remote{"annie", 50, 45, false, 38400};
    std::string text = DoorDropFileText(remote);
    EXPECT_EQ(text,
              "0\r\nannie\r\n\r\n\r\n38400\r\n1\r\n0\r\n0\r\n\r\nFALSE\r\n50\r\n0\r\n0\r\n45\r\n0\r\n0\r\n\r\n\r\n"
              "TRUE\r\n38400\r\n");
}

// A link planted at the old temporary name, or at the drop file itself,
// redirects no write: the drop file is written only as a regular file.
TEST(DoorDropFile, APlantedLinkRedirectsNothing) {
    TestVisit v;
    v.WriteFile("victim", "the sysop's own file");
    std::filesystem::create_symlink(v.Dir() + "/victim", v.Dir() + "/TBDOORS.DAT.new");
    const DoorCaller caller{"Ann", 50, 45, true, 0};
    WriteDoorDropFile(v.Dir(), caller);
    EXPECT_EQ(v.ReadFile("TBDOORS.DAT"), DoorDropFileText(caller));
    // symlink_status looks at the entry itself. Plain status would follow a link and report the
    // victim, which is a regular file too.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(v.Dir() + "/TBDOORS.DAT")));
    // The file just written has to go first, since create_symlink fails on a name that exists.
    std::filesystem::remove(v.Dir() + "/TBDOORS.DAT");
    std::filesystem::create_symlink(v.Dir() + "/victim", v.Dir() + "/TBDOORS.DAT");
    EXPECT_THROW(WriteDoorDropFile(v.Dir(), caller), std::runtime_error);
    // Checked once at the end, which covers both the write that succeeded and the one that threw.
    EXPECT_EQ(v.ReadFile("victim"), "the sysop's own file");
}

TEST(ReadBbsDropFile, FindsEitherCaseAndPicksTheFormatByName) {
    TestVisit dir;  // a fresh directory
    dir.WriteFile("door32.sys", Join(Door32Lines(), "\r\n"));
    // The file on disk has a small-letter name and is asked for in capitals; the next pair tries
    // it the other way round. Getting "Bob Jones" there also shows that the DOOR.SYS parser was
    // chosen.
    EXPECT_EQ(ReadBbsDropFile(dir.Dir() + "/DOOR32.SYS").name, "annie");
    dir.WriteFile("DOOR.SYS", Join(DoorSysLines(), "\r\n"));
    EXPECT_EQ(ReadBbsDropFile(dir.Dir() + "/door.sys").name, "Bob Jones");
    try {
        ReadBbsDropFile(dir.Dir() + "/nothere.sys");
        ADD_FAILURE() << "a missing file was read";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("nothere.sys: No such file"), std::string::npos) << error.what();
    }
    dir.WriteFile("DOOR32.SYS", "2\r\n");
    EXPECT_THROW(ReadBbsDropFile(dir.Dir() + "/DOOR32.SYS"), std::invalid_argument);
}

struct Launched {
    // Stays -1 if the pipe cannot be made, and is also -1 when the program was ended by a signal
    // instead of exiting.
    int code = -1;
    std::string errors;
};

// Where tbqlaunch's stdin is: nothing (/dev/null); a new pty in a session of
// its own, as a BBS's stdio program gets it; a pty where a shell started it
// as a job, as on the sysop's own terminal.
enum class Stdin { Nothing, DoorTerminal, ShellJob };

[[noreturn]] void ExecLauncher(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(TBQ_LAUNCH_BINARY)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(126);
}

// On the pty the child just made its controlling terminal: tbqlaunch itself,
// or a job of its own group in the foreground under a stand-in shell.
[[noreturn]] void ExecLauncherOnTerminal(const std::vector<std::string>& args, Stdin where) {
    if (where == Stdin::DoorTerminal) ExecLauncher(args);
    signal(SIGTTOU, SIG_IGN);
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpgrp());
        ExecLauncher(args);
    }
    setpgid(job, job);
    int status = 0;
    waitpid(job, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 126);
}

// Runs tbqlaunch as a BBS does: the caller's socket inherited as `fd`, stdin
// as `where` says. On a pty, what it writes there counts as its errors.
Launched RunLauncherProgram(const std::vector<std::string>& args, int fd, Stdin where = Stdin::Nothing) {
    int errPipe[2];
    if (pipe2(errPipe, O_CLOEXEC) != 0) return {};
    int terminal = -1;
    pid_t pid = where == Stdin::Nothing ? fork() : forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (fd >= 0) fcntl(fd, F_SETFD, 0);
        if (where != Stdin::Nothing) ExecLauncherOnTerminal(args, where);
        dup2(errPipe[1], 2);
        int quiet = open("/dev/null", O_RDWR);
        dup2(quiet, 0);
        dup2(quiet, 1);
        ExecLauncher(args);
    }
    close(errPipe[1]);
    int output = terminal >= 0 ? terminal : errPipe[0];
    Launched launched;
    char buffer[512];
    for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;) launched.errors.append(buffer, got);
    close(errPipe[0]);
    if (terminal >= 0) close(terminal);
    int status = 0;
    waitpid(pid, &status, 0);
    launched.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return launched;
}

// A door that reports what it was given, on the socket and in a file, and
// ends with code 7.
const char* kReportingDoor =
    "#!/bin/sh\n"
    "{ echo \"COM1=$TBQ_COM1\"; echo \"COM2=${TBQ_COM2-unset}\"; echo \"NODE=${TBQ_NODE-unset}\"; echo \"ARGS=$*\"; "
    "pwd; } > report.txt\n"
    "case \"$TBQ_COM1\" in socket:*) echo \"hello from the door\" >&${TBQ_COM1#socket:} ;; esac\n"
    "exit 7\n";

TEST(LauncherProgram, HandsTheSocketToTheDoorInItsDirectory) {
    TestVisit bbs, door;  // two fresh directories
    door.WriteFile("fakedoor", kReportingDoor);
    // The script needs execute permission before the launcher can start it.
    std::filesystem::permissions(door.Dir() + "/fakedoor", std::filesystem::perms::owner_all);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> lines = Door32Lines();
    lines[1] = std::to_string(pair[0]);
    bbs.WriteFile("door32.sys", Join(lines, "\n"));
    setenv("TBQ_COM2", "listen:2323", 1);  // left over: must not reach the door
    // What follows the drop file's path is passed on to the door unchanged, backslashes included,
    // and comes back in the ARGS line.
    Launched launched = RunLauncherProgram(
        {"--dir", door.Dir(), "--door", door.Dir() + "/fakedoor", bbs.Dir() + "/DOOR32.SYS", "/P", "C:\\BULL\\TOPTEN"},
        pair[0]);
    unsetenv("TBQ_COM2");
    // The launcher ends with the door's own exit code, here the script's 7.
    EXPECT_EQ(launched.code, 7) << launched.errors;
    std::string expected = "COM1=socket:" + std::to_string(pair[0]) +
                           "\nCOM2=unset\nNODE=3\nARGS=/P C:\\BULL\\TOPTEN\n" +
                           std::filesystem::canonical(door.Dir()).string() + "\n";
    EXPECT_EQ(door.ReadFile("report.txt"), expected);
    EXPECT_EQ(door.ReadFile("TBDOORS.DAT"), DoorDropFileText({"annie", 50, 45, true, 38400}));
    // Filled with zeros and read one byte short, so the text is always terminated for the
    // comparison.
    char greeting[64] = {};
    // The door has already ended, so its greeting is waiting in the socket. MSG_DONTWAIT makes a
    // missing one fail the test instead of hanging it.
    EXPECT_GT(recv(pair[1], greeting, sizeof greeting - 1, MSG_DONTWAIT), 0);
    EXPECT_STREQ(greeting, "hello from the door\n");
    close(pair[0]);
    close(pair[1]);
}

// DOOR32.SYS's comm type 0 as each BBS means it, with real descriptors:
// WWIV's socket, Synchronet's and WWIV's ptys, and the sysop's own terminal.
TEST(LauncherProgram, CommType0IsTheConsoleOnlyWithNoLineForACaller) {
    TestVisit bbs, door;
    door.WriteFile("fakedoor", kReportingDoor);
    std::filesystem::permissions(door.Dir() + "/fakedoor", std::filesystem::perms::owner_all);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const std::string socket = std::to_string(pair[0]);
    struct Case {
        std::string handle;
        Stdin where;
        std::string line;
    };
    const Case cases[] = {
        {socket, Stdin::Nothing, "socket:" + socket},  // WWIV, exec mode none
        {"-1", Stdin::DoorTerminal, "stdio"},          // Synchronet's stdio programs
        {socket, Stdin::DoorTerminal, "stdio"},        // WWIV's STDIO chains
        {"-1", Stdin::ShellJob, ""},                   // a log-on at the console
        {"-1", Stdin::Nothing, ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = Door32Lines();
        lines[0] = "0";
        lines[1] = c.handle;
        bbs.WriteFile("DOOR32.SYS", Join(lines, "\r\n"));
        Launched launched = RunLauncherProgram(
            {"--dir", door.Dir(), "--door", door.Dir() + "/fakedoor", bbs.Dir() + "/DOOR32.SYS"}, pair[0], c.where);
        EXPECT_EQ(launched.code, 7) << launched.errors;
        std::string report = door.ReadFile("report.txt");
        EXPECT_EQ(report.substr(0, report.find('\n')), "COM1=" + c.line)
            << c.handle << " " << static_cast<int>(c.where);
    }
    close(pair[0]);
    close(pair[1]);
}

// --connect names the BBS's server for the door: a port, or a Unix socket's
// absolute path (WWIV's SOCK_UNIX chains); a relative path is refused.
TEST(LauncherProgram, ConnectTakesAPortOrAUnixSocketsPath) {
    TestVisit bbs, door;
    door.WriteFile("fakedoor", kReportingDoor);
    std::filesystem::permissions(door.Dir() + "/fakedoor", std::filesystem::perms::owner_all);
    bbs.WriteFile("DOOR32.SYS", Join(Door32Lines(), "\r\n"));
    struct Case {
        std::string where;
        std::string line;  // empty: refused
    };
    const Case cases[] = {
        {"4000", "connect:127.0.0.1:4000"},
        {"[::1]:4000", "connect:[::1]:4000"},
        {"unix:/srv/wwiv/e/1/scratch/wwivexec.sock", "connect:unix:/srv/wwiv/e/1/scratch/wwivexec.sock"},
        {"unix:scratch/wwivexec.sock", ""},
        {"unix:", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        std::filesystem::remove(door.Dir() + "/report.txt");
        Launched launched = RunLauncherProgram(
            {"--dir", door.Dir(), "--door", door.Dir() + "/fakedoor", "--connect", c.where, bbs.Dir() + "/DOOR32.SYS"},
            -1);
        if (c.line.empty()) {
            EXPECT_EQ(launched.code, 1);
            EXPECT_NE(launched.errors.find("absolute path"), std::string::npos) << launched.errors;
            EXPECT_FALSE(door.FileExists("report.txt"));
            continue;
        }
        EXPECT_EQ(launched.code, 7) << launched.errors;
        std::string report = door.ReadFile("report.txt");
        EXPECT_EQ(report.substr(0, report.find('\n')), "COM1=" + c.line);
    }
}

TEST(LauncherProgram, ARelativeDoorIsFoundFromWhereTheLauncherStarted) {
    TestVisit bbs, door;  // the launcher starts in bbs
    std::filesystem::create_directory(bbs.Dir() + "/bin");
    bbs.WriteFile("bin/fakedoor", kReportingDoor);
    std::filesystem::permissions(bbs.Dir() + "/bin/fakedoor", std::filesystem::perms::owner_all);
    std::vector<std::string> lines = Door32Lines();
    // A local caller, so no socket has to be passed along.
    lines[0] = "0";
    bbs.WriteFile("DOOR32.SYS", Join(lines, "\r\n"));
    // The forked launcher inherits this directory.
    std::filesystem::current_path(bbs.Dir());
    // The relative path must be resolved before the launcher moves to --dir, because there is no
    // bin directory there.
    Launched launched =
        RunLauncherProgram({"--dir", door.Dir(), "--door", "bin/fakedoor", bbs.Dir() + "/DOOR32.SYS"}, -1);
    EXPECT_EQ(launched.code, 7) << launched.errors;
    // The script writes its report to its current directory, so finding it here shows that the
    // door ran in --dir although it was found from bbs.
    EXPECT_TRUE(door.FileExists("report.txt"));
}

// Run from the build tree, tbqlaunch (and tbqhost) start the door that the
// tree built: it is at the tree's top, not beside them.
TEST(LauncherProgram, StartsTheBuildTreesDoorWhenRunFromThere) {
    TestVisit door;  // no question file: the door itself says so and ends
    std::vector<std::string> lines = Door32Lines();
    lines[0] = "0";
    lines[1] = "-1";
    door.WriteFile("DOOR32.SYS", Join(lines, "\r\n"));
    Launched launched = RunLauncherProgram({"--dir", door.Dir(), door.Dir() + "/DOOR32.SYS"}, -1);
    const std::string log = door.ReadFile("tbquombl.log");
    EXPECT_EQ(launched.code, 1) << launched.errors;
    EXPECT_NE(log.find("tbquombl["), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot start"), std::string::npos) << log;
}

TEST(LauncherProgram, RefusesAMissingOrUnusableDropFileWithCode1) {
    TestVisit bbs;
    struct Case {
        std::string contents;  // empty: no file at all
        std::string message;
    };
    // The order matters: both rows share one directory, and the first needs the file to be
    // missing, which it no longer is once the second has written it.
    const Case cases[] = {
        {"", "DOOR32.SYS: No such file or directory"},
        {"9\r\n", "line 1 (comm type)"},
    };
    for (const Case& c : cases) {
        if (!c.contents.empty()) bbs.WriteFile("DOOR32.SYS", c.contents);
        Launched launched =
            RunLauncherProgram({"--dir", bbs.Dir(), "--door", "/bin/true", bbs.Dir() + "/DOOR32.SYS"}, -1);
        // The door given is /bin/true, which would end with 0, so code 1 comes from the launcher's
        // refusal.
        EXPECT_EQ(launched.code, 1);
        EXPECT_NE(launched.errors.find("tbqlaunch: "), std::string::npos) << launched.errors;
        EXPECT_NE(launched.errors.find(c.message), std::string::npos) << launched.errors;
    }
    // A refused drop file leaves nothing behind for a door to read, in either row.
    EXPECT_FALSE(std::filesystem::exists(bbs.Dir() + "/TBDOORS.DAT"));
    // Asking for help counts as success, while a call without arguments is an error.
    EXPECT_EQ(RunLauncherProgram({"--help"}, -1).code, 0);
    EXPECT_EQ(RunLauncherProgram({}, -1).code, 1);
}

// The real door through the launcher, for each drop file: the board's name
// from --board, else from DORINFO's first line, as the caller reads it.
TEST(LauncherProgram, TheDoorNamesTheBoardTheLauncherWasGiven) {
    std::vector<std::string> door32 = Door32Lines();
    door32[1] = std::to_string(kDoorSocketFd);
    const std::string dorInfo = "\r\nJoe\r\nSysop\r\nCOM1\r\n38400\r\n0\r\nAnn\r\nSmith\r\nOslo\r\n1\r\n30\r\n60\r\n";
    struct Case {
        const char* dropFile;
        std::string text;
        std::vector<std::string> board;  // --board and its value, or nothing
        std::string named;               // the name the caller reads, code page 437
    };
    const std::string longName = std::string(31, 'L');
    const Case cases[] = {
        {"DOOR32.SYS", Join(door32, "\r\n"), {"--board", "Demon's Den"}, "Demon's Den"},
        {"DOOR32.SYS", Join(door32, "\r\n"), {}, "TALLOWBY"},
        {"DOOR.SYS", Join(DoorSysLines(), "\r\n"), {"--board", "Caf\xC3\xA9 Ol\xC3\xA9"}, "Caf\x82 Ol\x82"},
        {"DORINFO1.DEF", "Demon's Den" + dorInfo, {}, "Demon's Den"},
        {"DORINFO1.DEF", "Caf\x82 Ol\x82" + dorInfo, {}, "Caf\x82 Ol\x82"},  // code page 437, as BBSes write it
        {"DORINFO1.DEF", "Demon's Den" + dorInfo, {"--board", "The Pit"}, "The Pit"},
        {"DORINFO1.DEF", longName + dorInfo, {}, "TALLOWBY"},  // the door plays; the log says why not that name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dropFile) + " " + c.named);
        TestVisit dir;
        dir.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
        dir.WriteFile(c.dropFile, c.text);
        std::vector<std::string> args = {"--dir",         dir.Dir(),  "--door",
                                         TBQ_DOOR_BINARY, "--socket", std::to_string(kDoorSocketFd)};
        args.insert(args.end(), c.board.begin(), c.board.end());
        args.push_back(dir.Dir() + "/" + c.dropFile);
        DoorProcess launched(dir.Dir(), args, {}, TBQ_LAUNCH_BINARY);
        EXPECT_TRUE(launched.PlayKeys("nq"));
        EXPECT_EQ(launched.Wait(), 0) << dir.ReadFile("door.log");
        EXPECT_NE(launched.Text().find("<Q>uit to " + c.named + "]? "), std::string::npos) << launched.Text();
        EXPECT_NE(launched.Text().find("Returning to " + c.named + ".  Please stand by..."), std::string::npos);
        // With no host to report to, the door tells the sysop's log why the visit ended.
        EXPECT_NE(dir.ReadFile("tbquombl.log").find("]: the visit ended: the caller quit (caller \""),
                  std::string::npos);
        if (c.text.starts_with(longName)) {
            EXPECT_NE(dir.ReadFile("tbquombl.log").find("the board's name has 31 characters"), std::string::npos);
        }
    }
    // A --board no door could use is the sysop's mistake, refused at once.
    TestVisit dir;
    dir.WriteFile("DOOR32.SYS", Join(Door32Lines(), "\r\n"));
    Launched refused = RunLauncherProgram({"--board", longName, "--door", "/bin/true", dir.Dir() + "/DOOR32.SYS"}, -1);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.errors.find("tbqlaunch: --board: the board's name has 31 characters; at most 30 fit"),
              std::string::npos)
        << refused.errors;
}

}  // namespace

// A visit under a BBS with --league: the door appends its line to the
// league's results file (the league.conf's door directory, not --dir), and
// a league.conf it cannot read costs the visit nothing but a line in the log.
TEST(LauncherProgram, TheVisitIsRecordedForTheLeagueItNames) {
    std::vector<std::string> door32 = Door32Lines();
    door32[1] = std::to_string(kDoorSocketFd);
    struct Case {
        std::string conf;
        bool recorded;
    };
    const Case cases[] = {
        {"league = TQL\nboard = B\naddress = 21:1/100\ncoordinator = 21:1/1\ndirectory = league\n", true},
        {"league = TQL\nboard = B\n", false},  // no directory: not a league.conf
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.conf);
        TestVisit dir, board;
        dir.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
        dir.WriteFile("DOOR32.SYS", Join(door32, "\r\n"));
        board.WriteFile("league.conf", c.conf);
        std::filesystem::create_directory(board.Dir() + "/league");
        DoorProcess launched(dir.Dir(),
                             {"--dir", dir.Dir(), "--door", TBQ_DOOR_BINARY, "--socket", std::to_string(kDoorSocketFd),
                              "--league", board.Dir() + "/league.conf", dir.Dir() + "/DOOR32.SYS"},
                             {}, TBQ_LAUNCH_BINARY);
        EXPECT_TRUE(launched.PlayKeys("n2q"));
        EXPECT_EQ(launched.Wait(), 0) << dir.ReadFile("tbquombl.log");
        std::string results = board.ReadFile("league/tbqleague.results");
        if (c.recorded) {
            EXPECT_NE(results.find("\t1\t1\tannie\n"), std::string::npos) << results;  // the handle
        } else {
            EXPECT_EQ(results, "");
            EXPECT_NE(dir.ReadFile("tbquombl.log").find("the visit is not recorded for the league"), std::string::npos);
        }
    }
}
