// Messages for the sysop: the shared log, the door's messages when nobody
// watches its screen, and the launcher's errors kept off the caller's line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/sysoplog.h"
#include "tests/support/visit.h"

namespace {

TEST(SysopLog, LinesAreTimedWholeAndEscapedEvenWithManyWriters) {
    TestVisit dir;
    const std::string path = dir.Dir() + "/sysop.log";
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < 50; ++i)
                host::AppendLogLine(path, "tbquombl", "node " + std::to_string(w) + " line\r\n\x1B!");
        });
    for (std::thread& t : writers) t.join();
    std::string text = dir.ReadFile("sysop.log");
    std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d tbquombl\[\d+\]: node \d line\\x0D\\x0A\\x1B!)");
    std::size_t lines = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++lines)
        EXPECT_TRUE(std::regex_match(text.substr(start, end - start), line)) << text.substr(start, end - start);
    EXPECT_EQ(lines, 400u);
    EXPECT_FALSE(host::AppendLogLine(dir.Dir() + "/no/such/dir/log", "tbquombl", "x"));
}

struct Ran {
    int code = -1;
    std::string out, err;  // err is empty when stderr was stdout
};

// Runs a program in dir with this environment; stdin is /dev/null, stdout and
// stderr are pipes, or one pipe for both (as a BBS's pty is).
Ran RunProgram(const std::string& dir, std::vector<std::string> argv, std::vector<std::string> env, bool oneLine,
               int inherit = -1) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return {};
    std::vector<char*> args, envp;
    for (std::string& a : argv) args.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDONLY);
        if (chdir(dir.c_str()) != 0 || dup2(null, 0) < 0 || dup2(out[1], 1) < 0 ||
            dup2(oneLine ? out[1] : err[1], 2) < 0)
            _exit(120);
        if (inherit >= 0) fcntl(inherit, F_SETFD, 0);
        execve(args[0], args.data(), envp.data());
        _exit(121);
    }
    close(out[1]);
    close(err[1]);
    Ran ran;
    char buffer[4096];
    for (long n; (n = read(out[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, static_cast<std::size_t>(n));
    for (long n; (n = read(err[0], buffer, sizeof buffer)) > 0;) ran.err.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// The door without its question file: exit code 1, and the message reaches
// the log, and stderr unless stderr is the caller's line.
TEST(SysopLog, TheDoorsMessagesReachTheSysopWithoutAScreen) {
    struct Case {
        const char* line;
        bool oneLine;
        bool onStderr;
    };
    const Case cases[] = {{"none", false, true}, {"stdio", false, true}, {"stdio", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.oneLine ? " on one line" : ""));
        TestVisit dir;
        dir.WriteLines("TBDOORS.DAT", {"0", "Sysop Reader", "", "", "0"});  // rate 0: local play
        Ran ran = RunProgram(
            dir.Dir(), {TBQ_DOOR_BINARY},
            {"TBQ_HEADLESS=1", "TBQ_COM1=" + std::string(c.line), "TBQ_LOG=" + dir.Dir() + "/door.log"}, c.oneLine);
        EXPECT_EQ(ran.code, 1);
        const std::string message = "Quombledash Trivia data file not found!";
        EXPECT_EQ((ran.err + ran.out).find("tbquombl: " + message) != std::string::npos, c.onStderr)
            << ran.out << ran.err;
        EXPECT_NE(dir.ReadFile("door.log").find("]: " + message + "\n"), std::string::npos);
    }
}

// Settings the door cannot read stop it before the visit, with a message
// naming the setting; a screen the sysop did not turn off but that cannot be
// had is noted once on stderr, not in the log.
TEST(SysopLog, TheDoorRefusesUnreadableSettingsAndNotesAMissingScreen) {
    struct Case {
        const char* setting;
        const char* said;  // nullptr: the door goes on to its own checks
        int notes;         // of the headless note
    };
    const Case cases[] = {
        {"TBQ_PACED=2", "TBQ_PACED: on or off", 0},
        {"TBQ_HEADLESS=maybe", "TBQ_HEADLESS: on or off", 0},
        {"TBQ_TEXT_ADAPTER=mono", "TBQ_TEXT_ADAPTER: on or off", 0},
        {"TBQ_UTF8=utf-8", "TBQ_UTF8: on or off", 0},
        {"TBQ_DOS_VERSION=three", "TBQ_DOS_VERSION: not a DOS version", 0},
        {"TBQ_DOS_VERSION=3.300", "TBQ_DOS_VERSION: not a DOS version", 0},
        {"TBQ_HEADLESS=Off", nullptr, 1},
        {"TBQ_PACED=0", nullptr, 1},
        {"TBQ_HEADLESS=YES", nullptr, 0},
    };
    const std::string note = "running headless";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        TestVisit dir;
        dir.WriteLines("TBDOORS.DAT", {"0", "Sysop Reader", "", "", "0"});
        Ran ran = RunProgram(dir.Dir(), {TBQ_DOOR_BINARY}, {c.setting, "TBQ_LOG=" + dir.Dir() + "/door.log"}, false);
        EXPECT_EQ(ran.code, 1);
        const std::string said = c.said ? c.said : "Quombledash Trivia data file not found!";
        EXPECT_NE(ran.err.find("tbquombl: " + said), std::string::npos) << ran.err;
        EXPECT_NE(dir.ReadFile("door.log").find(said), std::string::npos);
        std::size_t notes = 0;
        for (std::size_t at = 0; (at = ran.err.find(note, at)) != std::string::npos; at += note.size()) ++notes;
        EXPECT_EQ(notes, static_cast<std::size_t>(c.notes)) << ran.err;
        EXPECT_EQ(dir.ReadFile("door.log").find(note), std::string::npos);
    }
}

// A launcher error: the caller gets one plain sentence on its line, the
// sysop the reason in the log and on stderr when stderr is not that line.
TEST(SysopLog, TheLauncherTellsTheCallerOneSentenceAndTheSysopTheReason) {
    const std::string sentence = "The trivia door could not start; the sysop has been told.\r\n";
    TestVisit dir;
    dir.WriteFile("DOOR32.SYS", "9\r\n");
    const std::string log = "TBQ_LOG=" + dir.Dir() + "/launch.log";
    const std::vector<std::string> launch = {TBQ_LAUNCH_BINARY, "--door", "/bin/true", dir.Dir() + "/DOOR32.SYS"};

    Ran pty = RunProgram(dir.Dir(), launch, {log}, true);  // stdio, stderr on the caller's line
    EXPECT_EQ(pty.code, 1);
    EXPECT_EQ(pty.out, sentence);
    Ran piped = RunProgram(dir.Dir(), launch, {log}, false);
    EXPECT_EQ(piped.out, sentence);
    EXPECT_NE(piped.err.find("tbqlaunch: "), std::string::npos);
    EXPECT_NE(piped.err.find("DOOR32.SYS line 1 (comm type)"), std::string::npos) << piped.err;

    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    std::vector<std::string> onSocket = launch;
    onSocket.insert(onSocket.begin() + 1, {"--socket", std::to_string(pair[0])});
    Ran socket = RunProgram(dir.Dir(), onSocket, {}, true, pair[0]);  // no TBQ_LOG: the door's directory
    EXPECT_EQ(socket.code, 1);
    EXPECT_NE(socket.out.find("DOOR32.SYS line 1"), std::string::npos) << socket.out;  // stdout is the sysop's
    char got[256] = {};
    EXPECT_GT(recv(pair[1], got, sizeof got - 1, MSG_DONTWAIT), 0);
    EXPECT_EQ(got, sentence);
    close(pair[0]);
    close(pair[1]);

    std::string logged = dir.ReadFile("launch.log");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 2);
    EXPECT_NE(logged.find("tbqlaunch["), std::string::npos);
    EXPECT_NE(logged.find("DOOR32.SYS line 1 (comm type)"), std::string::npos) << logged;
    EXPECT_NE(dir.ReadFile("tbquombl.log").find("DOOR32.SYS line 1"), std::string::npos);
}

}  // namespace
