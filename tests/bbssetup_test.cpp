// tbqlaunch --setup for each BBS package, run as a sysop runs it: the
// door's directory it makes (and what it leaves alone), the configuration
// it prints and saves, and that configuration run the way each package
// runs it (Synchronet's own word splitting, WWIV's /bin/bash -c).
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/visit.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
    int code = -1;
    std::string out;
};

// argv run in dir, stdout (and stderr) taken.
Ran RunProgram(const std::vector<std::string>& argv, const std::string& dir = ".") {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(out[0]);
        if (chdir(dir.c_str()) != 0) _exit(125);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(126);
    }
    close(out[1]);
    Ran ran;
    char buffer[4096];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) ran.out.append(buffer, got);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

Ran RunSetupCommand(const std::vector<std::string>& args) {
    std::vector<std::string> argv{TBQ_LAUNCH_BINARY, "--setup"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// A door that says what it was given.
const char* kReportingDoor =
    "#!/bin/sh\n"
    "{ echo \"ARGS=$*\"; echo \"D=$TBQ_DRIVE_D\"; echo \"BOARD=$TBQ_BOARD\"; pwd; } > report.txt\n";

// A door directory whose path a shell would split and unquote.
struct SetupDir {
    TestVisit root;
    std::string dir = root.Dir() + "/the sysop's doors/tbq";
};

TEST(Setup, MakesTheDoorsDirectoryAndSavesWhatItPrints) {
    for (const char* bbs : {"enigma", "synchronet", "mystic", "wwiv"}) {
        SetupDir place;
        Ran ran = RunSetupCommand({bbs, place.dir, "--nodes", "3"});
        ASSERT_EQ(ran.code, 0) << bbs << ": " << ran.out;
        for (int node = 1; node <= 3; ++node)
            for (const char* file : {"TBQUOMBL.DAT", "TBQUOMBL.LMT"})
                EXPECT_TRUE(
                    fs::equivalent(place.dir + "/node" + std::to_string(node) + "/" + file, place.dir + "/" + file))
                    << bbs << " node" << node << " " << file;
        EXPECT_FALSE(fs::exists(place.dir + "/node4")) << bbs;
        EXPECT_GT(fs::file_size(place.dir + "/TBQUOMBL.DAT"), 1000u) << bbs;
        const std::string saved = place.root.ReadFile(std::string("the sysop's doors/tbq/setup-") + bbs + ".txt");
        EXPECT_EQ(ran.out.substr(0, saved.size()), saved) << bbs;
        EXPECT_NE(saved.find(place.dir), std::string::npos) << bbs;
    }
}

TEST(Setup, OverwritesNothingOfTheSysops) {
    SetupDir place;
    fs::create_directories(place.dir + "/node2");
    place.root.WriteFile("the sysop's doors/tbq/TBQUOMBL.DAT", "the sysop's questions");
    place.root.WriteFile("the sysop's doors/tbq/node2/TBQUOMBL.LMT", "node 2's own limits");
    ASSERT_EQ(RunSetupCommand({"synchronet", place.dir}).code, 0);
    EXPECT_EQ(place.root.ReadFile("the sysop's doors/tbq/TBQUOMBL.DAT"), "the sysop's questions");
    EXPECT_EQ(place.root.ReadFile("the sysop's doors/tbq/node2/TBQUOMBL.LMT"), "node 2's own limits");
    EXPECT_EQ(place.root.ReadFile("the sysop's doors/tbq/node1/TBQUOMBL.DAT"), "the sysop's questions");
    ASSERT_EQ(RunSetupCommand({"synchronet", place.dir}).code, 0);  // again: the same
    EXPECT_EQ(place.root.ReadFile("the sysop's doors/tbq/TBQUOMBL.DAT"), "the sysop's questions");
}

TEST(Setup, RefusesWhatItCannotUse) {
    SetupDir place;
    const std::string longDir = place.root.Dir() + "/" + std::string(100, 'd');
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"pcboard", place.dir}, "no such BBS package: pcboard"},
        {{"enigma"}, "usage: tbqlaunch --setup BBS DIR"},
        {{"enigma", place.dir, "--nodes", "0"}, "--nodes: not 1 to 4096"},
        {{"enigma", place.dir + "\n"}, "control character"},
        {{"synchronet", longDir}, "at most 100 characters"},
    };
    for (const Case& c : cases) {
        Ran ran = RunSetupCommand(c.args);
        EXPECT_EQ(ran.code, 1) << c.message;
        EXPECT_NE(ran.out.find(c.message), std::string::npos) << ran.out;
    }
    EXPECT_FALSE(fs::exists(place.dir));
}

// A drop file for the door's test runs, and the fake door given to tbqlaunch
// through the wrapper's options.
std::string DoorOptions(const SetupDir& place) {
    place.root.WriteFile("fakedoor", kReportingDoor);
    fs::permissions(place.root.Dir() + "/fakedoor", fs::perms::owner_all);
    place.root.WriteFile("DOOR32.SYS", "2\r\n-1\r\n38400\r\nSome BBS\r\n1\r\nAnn\r\nann\r\n50\r\n45\r\n1\r\n2\r\n");
    return "--door " + place.root.Dir() + "/fakedoor " + place.root.Dir() + "/DOOR32.SYS";
}

void ExpectTheDoorRanOnNode2(const SetupDir& place, const std::string& how) {
    EXPECT_EQ(place.root.ReadFile("the sysop's doors/tbq/node2/report.txt"),
              "ARGS=/P D:\\TBQUOMBL\nD=" + place.dir + "\nBOARD=Demon's Den\n" + place.dir + "/node2\n")
        << how;
}

// WWIV runs each chain's command line with /bin/bash -c.
TEST(Setup, WwivsChainsRunThroughBash) {
    SetupDir place;
    Ran ran = RunSetupCommand({"wwiv", place.dir, "--board", "Demon's Den"});
    ASSERT_EQ(ran.code, 0) << ran.out;
    const std::string options = DoorOptions(place);
    std::smatch command;
    std::string shown = ran.out;
    int chains = 0;
    for (std::regex line("  Command      (.*)\n"); std::regex_search(shown, command, line); shown = command.suffix()) {
        std::string run = command[1];
        // The drop file's placeholder takes the test's door and drop file;
        // the other placeholders as WWIV fills them in.
        run = std::regex_replace(run, std::regex("%[EDR]"), options);
        run = std::regex_replace(run, std::regex("%N"), "2");
        run = std::regex_replace(run, std::regex("--socket %H |--connect (unix:)?%Z "), "");
        std::filesystem::remove(place.dir + "/node2/report.txt");
        EXPECT_EQ(RunProgram({"/bin/bash", "-c", run}).code, 0) << run;
        ExpectTheDoorRanOnNode2(place, run);
        ++chains;
    }
    EXPECT_GE(chains, 2);
    // A caller picks a chain from WWIV's list, which shows 27 characters of
    // each description when it counts the uses, else 33.
    std::set<std::string> descriptions;
    shown = ran.out;
    for (std::regex line("  Description  (.*)\n"); std::regex_search(shown, command, line); shown = command.suffix()) {
        EXPECT_LE(command[1].length(), 27) << command[1];
        descriptions.insert(command[1]);
    }
    EXPECT_EQ(descriptions.size(), static_cast<std::size_t>(chains));
}

// Synchronet keeps at most 100 characters of a command line, sets no
// environment, and splits a line without shell characters at its blanks.
TEST(Setup, SynchronetsCommandLinesAreShortAndNeedNoShell) {
    SetupDir place;
    Ran ran = RunSetupCommand({"synchronet", place.dir, "--board", "Demon's Den"});
    ASSERT_EQ(ran.code, 0) << ran.out;
    std::string ini = place.root.ReadFile("the sysop's doors/tbq/install-xtrn.ini");
    EXPECT_NE(ini.find("\nstartup_dir = " + place.dir + "\n"), std::string::npos);
    const std::string options = DoorOptions(place);
    std::smatch command;
    int entries = 0;
    for (std::regex line("\ncmd = (.*)\n"); std::regex_search(ini, command, line); ini = command.suffix()) {
        const std::string cmd = command[1];
        EXPECT_LE(cmd.size(), 100u) << cmd;
        EXPECT_EQ(cmd.find_first_of("<>|;\"'"), std::string::npos) << cmd;
        std::string run = std::regex_replace(cmd, std::regex("%n[a-z0-9.]+"), options);
        run = std::regex_replace(run, std::regex("%#"), "2");
        run = std::regex_replace(run, std::regex("--socket %H "), "");
        std::vector<std::string> words;
        for (std::size_t at = 0, end; at < run.size(); at = end + 1) {
            end = std::min(run.find(' ', at), run.size());
            words.push_back(run.substr(at, end - at));
        }
        std::filesystem::remove(place.dir + "/node2/report.txt");
        EXPECT_EQ(RunProgram(words, place.dir).code, 0) << run;
        ExpectTheDoorRanOnNode2(place, run);
        ++entries;
    }
    EXPECT_EQ(entries, 6);
}

}  // namespace
