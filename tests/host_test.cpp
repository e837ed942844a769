// The stand-in BBS: its user file and command line, the caller's dialogue,
// and the host itself serving callers on loopback with a scripted door: the
// drop file and files a node's door gets, the bulletins, exit codes, the
// node limit, and callers or doors that drop the line at every stage.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/visit.h"
#include "tools/host/dialogue.h"
#include "tools/host/doordropfile.h"
#include "tools/host/host.h"
#include "tools/host/users.h"

namespace {

TEST(Users, LevelsAndMinutesByNameWithDefaults) {
    UserTable table = ParseUsers(
        "# the sysop and a guest\n"
        "Sysop, 100, 120\r\n"
        "\n"
        "*,20,15\n"
        "Ann Smith,50,45\n");
    struct Case {
        const char* name;
        int level, minutes;
    };
    const Case cases[] = {{"Sysop", 100, 120}, {"SYSOP", 100, 120}, {"ann smith", 50, 45}, {"Bob", 20, 15}};
    for (const Case& c : cases) {
        UserRecord record = LookUpUser(table, c.name);
        EXPECT_EQ(record.securityLevel, c.level) << c.name;
        EXPECT_EQ(record.minutes, c.minutes) << c.name;
    }
    UserRecord defaults = LookUpUser(UserTable{}, "anyone");
    EXPECT_EQ(defaults.securityLevel, 10);
    EXPECT_EQ(defaults.minutes, 30);
    for (const char* wrong : {"Ann\n", "Ann,50\n", "Ann,fifty,45\n", "Ann,50,-1\n", "Ann,50,99999\n"})
        EXPECT_THROW(ParseUsers(wrong), std::invalid_argument) << wrong;
}

TEST(HostArgs, OptionsAndDoorArguments) {
    bool help = false;
    HostConfig config = ParseHostArgs({}, help);
    EXPECT_EQ(config.address, "127.0.0.1");
    EXPECT_EQ(config.port, 2323);
    EXPECT_EQ(config.nodes, 4);
    EXPECT_FALSE(config.web);
    config = ParseHostArgs({"--web", "8080"}, help);
    EXPECT_TRUE(config.web);
    EXPECT_EQ(config.webAddress, "127.0.0.1");
    EXPECT_EQ(config.webPort, 8080);
    config = ParseHostArgs({"--web", "[::1]:0", "--listen", "127.0.0.2:2424"}, help);
    EXPECT_EQ(config.webAddress, "::1");
    EXPECT_EQ(config.webPort, 0);
    EXPECT_EQ(config.address, "127.0.0.2");
    config = ParseHostArgs({"--listen", "[::1]:0", "--nodes", "32", "--dir", "/srv/bbs", "--door", "/bin/door",
                            "--idle", "60", "--", "/D15", "--nodes"},
                           help);
    EXPECT_FALSE(help);
    EXPECT_EQ(config.address, "::1");
    EXPECT_EQ(config.port, 0);
    EXPECT_EQ(config.nodes, 32);
    EXPECT_EQ(config.dir, "/srv/bbs");
    EXPECT_EQ(config.door, "/bin/door");
    EXPECT_EQ(config.idleSeconds, 60);
    EXPECT_EQ(config.doorArgs, (std::vector<std::string>{"/D15", "--nodes"}));
    ParseHostArgs({"--help"}, help);
    EXPECT_TRUE(help);
    const std::vector<std::vector<std::string>> wrong = {
        {"--nodes", "0"}, {"--nodes"}, {"--listen", "2323"},   {"--listen", "127.0.0.1:70000"},
        {"--colour"},     {"--web"},   {"--web", "localhost"}, {"--web", "127.0.0.1:x"}};
    for (const auto& args : wrong) EXPECT_THROW(ParseHostArgs(args, help), std::invalid_argument) << args[0];
}

TEST(HostArgs, SettingsFromAFileAndTheirMistakes) {
    TestVisit files;
    const std::string path = files.Dir() + "/tbqhost.conf";
    files.WriteFile("tbqhost.conf",
                    "# the board\n"
                    "listen = [::]:23\n"
                    "\n"
                    "  nodes=16  \r\n"
                    "dir = /srv/bbs\n"
                    "log = -\n"
                    "utf8 = yes\n"
                    "web = 8023\n"
                    "web-hosts = BBS.example.org, bbs.example.net  trivia\n"
                    "web-connections = 100\n"
                    "web-connections-per-address = 8\n"
                    "door-arguments = /D15  /X\n"
                    "board = Demon's Den\n");
    bool help = false;
    HostConfig config = ParseHostArgs({"--config", path}, help);
    EXPECT_EQ(config.address, "::");
    EXPECT_EQ(config.port, 23);
    EXPECT_EQ(config.nodes, 16);
    EXPECT_EQ(config.dir, "/srv/bbs");
    EXPECT_EQ(config.log, "-");
    EXPECT_TRUE(config.utf8);
    EXPECT_TRUE(config.web);
    EXPECT_EQ(config.webAddress, "127.0.0.1");
    EXPECT_EQ(config.webPort, 8023);
    EXPECT_EQ(config.webHosts, (std::vector<std::string>{"bbs.example.org", "bbs.example.net", "trivia"}));
    EXPECT_EQ(config.webLimits.connections, 100u);
    EXPECT_EQ(config.webLimits.perAddress, 8u);
    EXPECT_EQ(config.doorArgs, (std::vector<std::string>{"/D15", "/X"}));
    EXPECT_EQ(config.board, "Demon's Den");
    // The command line after the file wins.
    config = ParseHostArgs({"--config", path, "--nodes", "2", "--board", "The Pit", "--", "/D9"}, help);
    EXPECT_EQ(config.board, "The Pit");
    EXPECT_EQ(config.nodes, 2);
    EXPECT_EQ(config.doorArgs, (std::vector<std::string>{"/D9"}));
    EXPECT_EQ(config.address, "::");

    struct Case {
        const char* text;
        const char* message;
    };
    const Case wrong[] = {
        {"nodes 4\n", "tbqhost.conf:1: not name = value: nodes 4"},
        {"# two\n\ncolour = yes\n", "tbqhost.conf:3: no such setting: colour"},
        {"nodes = 0\n", "tbqhost.conf:1: --nodes: not a number from 1 to 10000: 0"},
        {"utf8 = maybe\n", "tbqhost.conf:1: utf8: on or off (1, yes, true, on or 0, no, false, off), not \"maybe\""},
        {"idle = 5\nidle = 6\n", "tbqhost.conf:2: idle is set already on line 1"},
        {"config = other\n", "tbqhost.conf:1: no such setting: config"},
        {"= 4\n", "tbqhost.conf:1: no name before ="},
        {"web-hosts = http://bbs.example.org/\n",
         "tbqhost.conf:1: --web-hosts: a name, not an address or URL: http://bbs.example.org/"},
        {"web-connections = 0\n", "tbqhost.conf:1: --web-connections: not a number from 1 to 100000: 0"},
        {"board = A Name Of Thirty-One Characters\n",
         "tbqhost.conf:1: --board: the board's name has 31 characters; at most 30 fit"},
    };
    for (const Case& c : wrong) {
        files.WriteFile("tbqhost.conf", c.text);
        try {
            ParseHostArgs({"--config", path}, help);
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), path.substr(0, path.rfind('/') + 1) + c.message) << c.text;
        }
    }
    EXPECT_THROW(ParseHostArgs({"--config", files.Dir() + "/none.conf"}, help), std::runtime_error);
}

// Feeds keys to a fresh dialogue; what it said, and the last choice.
struct Talk {
    Dialogue dialogue;
    std::string said;
    MenuChoice choice = MenuChoice::None;
    explicit Talk(const std::string& keys, bool league = false) : dialogue(false, league) {
        dialogue.Start(1, said);
        for (char key : keys) choice = dialogue.Key(static_cast<unsigned char>(key), said);
    }
};

TEST(Dialogue, TheNameLineTakesPrintablesAndBackspace) {
    struct Case {
        std::string keys, name;
    };
    const Case cases[] = {
        {"Ann\r", "Ann"},
        {"Anx\bn\r", "Ann"},
        {"Anx\x7Fn\r", "Ann"},
        {"\b\bAnn\r", "Ann"},
        {"A\x01n\x07n\r", "Ann"},  // control bytes refused
        {"A\x1B[Dnn\r", "Ann"},    // an arrow key is no part of a name
        {"A\x1BOPnn\r", "Ann"},    // nor a function key
        {"  Ann Smith  \r", "Ann Smith"},
        {"\r  \rAnn\n", "Ann"},  // an empty name is asked again
        {std::string(60, 'x') + "\r", std::string(kMaxCallerName, 'x')},
    };
    for (const Case& c : cases) {
        Talk talk(c.keys);
        EXPECT_EQ(talk.dialogue.Name(), c.name) << c.keys;
        EXPECT_NE(talk.said.find("Do you want ANSI colour? [y/n] "), std::string::npos) << c.keys;
    }
    Talk editing("Anx\b");
    EXPECT_NE(editing.said.find("Anx\b \b"), std::string::npos);
    EXPECT_EQ(Talk("\r\r").said.find("ANSI"), std::string::npos);
}

TEST(Dialogue, AnsiChoiceAndMenu) {
    struct Case {
        std::string keys;
        bool ansi;
        MenuChoice choice;
        bool league = false;  // a league table to offer
    };
    const Case cases[] = {
        {"Ann\rxYp", true, MenuChoice::Play},          {"Ann\rnT", false, MenuChoice::TopTen},
        {"Ann\rn\x1B[Ag", false, MenuChoice::Goodbye}, {"Ann\rnxz", false, MenuChoice::None},
        {"Ann\rnl", false, MenuChoice::None},  // no league: no such choice
        {"Ann\rnl", false, MenuChoice::League, true},
    };
    for (const Case& c : cases) {
        Talk talk(c.keys, c.league);
        EXPECT_EQ(talk.said.find("L  Show the league table") != std::string::npos, c.league) << c.keys;
        EXPECT_EQ(talk.dialogue.Ansi(), c.ansi) << c.keys;
        EXPECT_EQ(talk.choice, c.choice) << c.keys;
        EXPECT_NE(talk.said.find("Your choice: "), std::string::npos) << c.keys;
    }
    EXPECT_NE(Talk("Ann\rng").said.find("Goodbye, Ann."), std::string::npos);
    // Once a choice is made, keys wait until the host shows the menu again.
    Talk talk("Ann\rnp");
    std::string more;
    EXPECT_EQ(talk.dialogue.Key('g', more), MenuChoice::None);
    talk.dialogue.ShowMenu(more);
    EXPECT_EQ(talk.dialogue.Key('g', more), MenuChoice::Goodbye);
}

TEST(Dialogue, NamesInEveryAlphabetAndNoTerminalSequence) {
    struct Case {
        bool utf8;
        std::string keys, name;
    };
    const Case cases[] = {
        {true, "Zo\xC3\xAB\r", "Zo\x89"},           // UTF-8 from a UTF-8 terminal: CP437 for the door
        {false, "Zo\x89\r", "Zo\x89"},              // CP437 from a CP437 terminal
        {true, "\xE2\x82\xACuro\r", "uro"},         // a character CP437 does not have
        {true, "A\xC3nn\r", "Ann"},                 // a broken UTF-8 character
        {false, "A\x1B]0;pwned\x07nn\r", "Ann"},    // OSC, ended by BEL
        {false, "A\x1B]0;pwned\x1B\\nn\r", "Ann"},  // OSC, ended by ST
        {false, "A\x1BPq#0;1;2\x1B\\nn\r", "Ann"},  // DCS
        {false, "A\x1B[1;5Dnn\r", "Ann"},           // CSI with parameters
        {false, "A\x1B(Bnn\r", "Ann"},              // a character-set choice
        {false, "Ann\x1B\r", "Ann"},                // Esc, then Enter ends the name
        {false, "Ann\x1B]0;cut\r", "Ann"},          // Enter ends a string sequence cut short, and the name
    };
    for (const Case& c : cases) {
        Dialogue dialogue(c.utf8);
        std::string said;
        dialogue.Start(1, said);
        for (char key : c.keys) dialogue.Key(static_cast<unsigned char>(key), said);
        EXPECT_EQ(dialogue.Name(), c.name) << c.keys;
        EXPECT_NE(said.find("Do you want ANSI colour?"), std::string::npos) << c.keys;
    }
    // Esc alone, then a key after a pause: the key is the name's, Esc is refused.
    Dialogue dialogue;
    std::string said;
    auto at = Dialogue::Clock::now();
    for (char key : std::string("Ann\x1B")) dialogue.Key(static_cast<unsigned char>(key), said, at);
    for (char key : std::string("x\r"))
        dialogue.Key(static_cast<unsigned char>(key), said, at + std::chrono::seconds(1));
    EXPECT_EQ(dialogue.Name(), "Annx");
}

// A door in a script: it reports what it was given, greets the caller on
// descriptor 3 and takes one key: a digit is its exit code, "h" hangs the
// line up, the end of the stream (the caller gone) ends it with 0.
const char* kScriptedDoor = R"(#!/usr/bin/env python3
import os, socket, sys
with open('door.report', 'w') as report:
    for name in ('TBQ_COM1', 'TBQ_HEADLESS', 'TBQ_DRIVE_D', 'TBQ_COM2'):
        report.write('%s=%s\n' % (name, os.environ.get(name, 'unset')))
    report.write('args=%s\n' % ' '.join(sys.argv[1:]))
    report.write('cwd=%s\n' % os.getcwd())
    report.write('questions=%s\n' % os.path.realpath('TBQUOMBL.DAT'))
line = socket.socket(fileno=3)
name = open('TBDOORS.DAT', 'rb').read().split(b'\r\n')[1]
line.sendall(b'SCRIPTED DOOR for ' + name + b'\r\n')
key = line.recv(1)
if key == b'h':
    line.shutdown(socket.SHUT_RDWR)
    sys.exit(0)
sys.exit(int(key) if key.isdigit() else 0)
)";

class HostRig {
   public:
    explicit HostRig(int nodes, int idleSeconds = 300, bool utf8 = false) {
        WriteBoard();
        HostConfig config;
        config.port = 0;
        config.nodes = nodes;
        config.dir = Dir();
        config.door = Dir() + "/door.py";
        config.idleSeconds = idleSeconds;
        config.utf8 = utf8;
        Start(config);
    }
    // A host whose settings are the file tbqhost.conf: these lines, and the
    // rig's directory, door (the scripted one unless named) and a free port.
    explicit HostRig(const std::string& settings, const std::string& door = "") : door_(door) {
        WriteBoard();
        WriteSettings(settings);
        bool help = false;
        Start(ParseHostArgs({"--config", Dir() + "/tbqhost.conf"}, help));
    }
    void WriteSettings(const std::string& settings) const {
        files_.WriteFile("tbqhost.conf", "listen = 127.0.0.1:0\ndir = " + Dir() + "\ndoor = " +
                                             (door_.empty() ? Dir() + "/door.py" : door_) + "\n" + settings);
    }
    void Reload() { host_->Reload(); }
    ~HostRig() {
        host_->Stop();
        runner_.join();
    }
    std::uint16_t Port() const { return host_->Port(); }
    const std::string& Dir() const { return files_.Dir(); }
    void Write(const std::string& name, const std::string& text) const { files_.WriteFile(name, text); }
    std::string Read(const std::string& name) const { return files_.ReadFile(name); }
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream log(Read("tbqhost.log"));
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    // The first line about the end of a call after the first `after` lines
    // of the log; the host writes it as it frees the node.
    std::string AwaitCallEnd(std::size_t after) const {
        for (int i = 0; i < 4000; ++i) {
            std::vector<std::string> log = LogLines();
            for (std::size_t line = after; line < log.size(); ++line)
                if (log[line].starts_with("call ")) return log[line];
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return "";
    }

   private:
    void WriteBoard() const {
        files_.WriteFile("TBQUOMBL.DAT", std::string(247, 'q'));
        files_.WriteFile("users.txt", "Ann,50,45\n*,20,15\n");
        files_.WriteFile("door.py", kScriptedDoor);
        std::filesystem::permissions(Dir() + "/door.py", std::filesystem::perms::owner_all);
    }
    void Start(const HostConfig& config) {
        host_ = std::make_unique<Host>(config);
        runner_ = std::thread([this] { host_->Run(); });
    }
    TestVisit files_;  // a fresh directory, the host's
    std::string door_;
    std::unique_ptr<Host> host_;
    std::thread runner_;
};

// A caller on a raw TCP socket. Waits have a generous bound only so that a
// broken host fails the test instead of hanging it.
class Caller {
   public:
    explicit Caller(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~Caller() { HangUp(); }
    void Send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // As much as the line takes now.
    void SendWithoutWaiting(const std::string& bytes) {
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    void HangUp() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Reads until the text has come (true), or the line closed first.
    bool See(const std::string& text) {
        while (seen_.find(text, from_) == std::string::npos)
            if (!ReadMore()) return false;
        from_ = seen_.find(text, from_) + text.size();
        return true;
    }
    // Reads to the end of the stream: the host or the door hung up.
    bool SeeHangUp() {
        while (ReadMore()) {
        }
        return closed_;
    }
    const std::string& Seen() const { return seen_; }
    // Name, ANSI choice, and at the menu.
    bool LogOn(const std::string& name, char ansi) {
        if (!See("What is your name? ")) return false;
        Send(name + "\r\n");
        if (!See("[y/n] ")) return false;
        Send(std::string(1, ansi));
        return See("Your choice: ");
    }

   private:
    bool ReadMore() {
        pollfd p{fd_, POLLIN, 0};
        if (closed_ || poll(&p, 1, 20000) != 1) return false;
        char bytes[4096];
        ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
        if (got <= 0) {
            closed_ = true;
            return false;
        }
        seen_.append(bytes, static_cast<std::size_t>(got));
        return true;
    }
    int fd_;
    std::string seen_;
    std::size_t from_ = 0;
    bool closed_ = false;
};

TEST(Host, AWholeCallThroughTheMenuTheDoorAndTheBulletins) {
    HostRig rig(2);
    Caller ann(rig.Port());
    // The door's own offers: echo and go-ahead suppressed for character mode, binary.
    ASSERT_TRUE(ann.See("What is your name? "));
    EXPECT_EQ(ann.Seen().rfind("\xFF\xFB\x01\xFF\xFB\x03\xFF\xFB\x00\xFF\xFD\x00", 0), 0u);
    EXPECT_NE(ann.Seen().find("node 1"), std::string::npos);
    ann.Send("Anx\b\x01n\r\n");
    ASSERT_TRUE(ann.See("[y/n] "));
    ann.Send("y");
    ASSERT_TRUE(ann.See("Your choice: "));

    ann.Send("t");
    ASSERT_TRUE(ann.See("Nobody is on the top-ten list yet"));
    ASSERT_TRUE(ann.See("Your choice: "));
    rig.Write("TBQUOMBL.BBS", "PLAIN LIST\r\n");
    rig.Write("TBQUOMBL.CLR", "\x1B[31;40;1mCOLOUR LIST\x1B[0;40m\r\n");
    ann.Send("t");
    ASSERT_TRUE(ann.See("\x1B[31;40;1mCOLOUR LIST"));
    ASSERT_TRUE(ann.See("Your choice: "));

    struct Ending {
        char key;  // the scripted door's exit code
        const char* meaning;
    };
    const Ending endings[] = {
        {'0', "You are back at the host's menu."},
        {'1', "The door sent you back: the sysop returned you, or the door met an error (exit code 1)."},
        {'5', "The door ended with an error (exit code 5)."},
    };
    for (const Ending& ending : endings) {
        ann.Send("p");
        ASSERT_TRUE(ann.See("SCRIPTED DOOR for Ann\r\n"));
        ann.Send(std::string(1, ending.key));
        ASSERT_TRUE(ann.See(ending.meaning));
        ASSERT_TRUE(ann.See("Your choice: "));
    }
    EXPECT_EQ(rig.Read("node1/TBDOORS.DAT"), DoorDropFileText({"Ann", 50, 45, true, 38400}));
    EXPECT_EQ(rig.Read("node1/door.report"), "TBQ_COM1=socket:3\nTBQ_HEADLESS=1\nTBQ_DRIVE_D=" + rig.Dir() +
                                                 "\nTBQ_COM2=unset\n" + "args=/P D:\\TBQUOMBL\ncwd=" + rig.Dir() +
                                                 "/node1\nquestions=" + rig.Dir() + "/TBQUOMBL.DAT\n");
    ann.Send("g");
    ASSERT_TRUE(ann.See("Goodbye, Ann. Call again!"));
    EXPECT_TRUE(ann.SeeHangUp());

    std::vector<std::string> log = rig.LogLines();
    ASSERT_EQ(log.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[i].rfind("visit node=1 caller=\"Ann\" start=", 0), 0u) << log[i];
        EXPECT_NE(log[i].find(" exit=" + std::string(1, "015"[i])), std::string::npos) << log[i];
    }
    EXPECT_EQ(log[3].rfind("call node=1 caller=\"Ann\" start=", 0), 0u) << log[3];
    EXPECT_NE(log[3].find(" ended=goodbye"), std::string::npos) << log[3];
}

// The real door under the host: named by the host's setting, and each
// visit logged with why it ended.
TEST(Host, TheRealDoorNamesTheBoardAndTheLogSaysWhyEachVisitEnded) {
    HostRig rig("board = Demon's Den\n", TBQ_DOOR_BINARY);
    Caller ann(rig.Port());
    ASSERT_TRUE(ann.LogOn("Ann", 'n'));
    ann.Send("p");
    // What the caller reads, and the key pressed then.
    const std::pair<std::string, std::string> steps[] = {
        {"\xBA  Quombledash Trivia For Demon's Den BBS Doors   \xBA", ""},
        {">>>>>> QUOMBLEDASH TRIVIA FOR DEMON'S DEN BBS <<<<<<", ""},
        {"[y/n] ", "n"},
        {"Enter Answer: [1,2,3,4,<Q>uit to Demon's Den]? ", "q"},
        {"Returning to Demon's Den.  Please stand by...", ""},
        {"Your choice: ", ""},
    };
    for (const auto& [text, key] : steps) {
        ASSERT_TRUE(ann.See(text)) << text;
        ann.Send(key);
    }
    EXPECT_EQ(ann.Seen().find("TALLOWBY"), std::string::npos);

    // Again, and the line dropped at the question.
    ann.Send("p");
    ASSERT_TRUE(ann.See("[y/n] "));
    ann.Send("n");
    ASSERT_TRUE(ann.See("<Q>uit to Demon's Den]? "));
    ann.HangUp();
    EXPECT_NE(rig.AwaitCallEnd(0).find(" ended=caller dropped the line in the door"), std::string::npos);
    std::vector<std::string> log = rig.LogLines();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_TRUE(log[0].starts_with("visit node=1 caller=\"Ann\" ")) << log[0];
    EXPECT_TRUE(log[0].ends_with(" exit=0 answers=0 ended=quit")) << log[0];
    EXPECT_TRUE(log[1].ends_with(" exit=0 answers=0 ended=dropped")) << log[1];
}

TEST(Host, ThePlainCallerSeesThePlainBulletin) {
    HostRig rig(2);
    rig.Write("TBQUOMBL.BBS", "PLAIN LIST\r\n");
    Caller colour(rig.Port()), plain(rig.Port());
    ASSERT_TRUE(colour.LogOn("Cy", 'y'));
    ASSERT_TRUE(plain.LogOn("Pat", 'n'));
    colour.Send("t");
    ASSERT_TRUE(colour.See("PLAIN LIST"));  // no colour bulletin written yet
    rig.Write("TBQUOMBL.CLR", "COLOUR LIST\r\n");
    plain.Send("t");
    ASSERT_TRUE(plain.See("PLAIN LIST"));
    ASSERT_TRUE(plain.See("Your choice: "));
    colour.Send("t");
    ASSERT_TRUE(colour.See("COLOUR LIST"));
    EXPECT_EQ(plain.Seen().find("COLOUR"), std::string::npos);
}

TEST(Host, BulletinsInUtf8ForUtf8Terminals) {
    HostRig rig(1, 300, true);
    rig.Write("TBQUOMBL.BBS", "\xC9\xCD\xBB M\x81ller\r\n");
    Caller caller(rig.Port());
    ASSERT_TRUE(caller.LogOn("Uta", 'n'));
    caller.Send("t");
    EXPECT_TRUE(caller.See("\u2554\u2550\u2557 M\u00FCller\r\n"));
}

TEST(Host, ACallerBeyondTheLastNodeIsToldTheBoardIsBusy) {
    HostRig rig(2);
    Caller first(rig.Port()), second(rig.Port());
    ASSERT_TRUE(first.See("node 1"));
    ASSERT_TRUE(second.See("node 2"));
    Caller third(rig.Port());
    EXPECT_TRUE(third.See("All 2 nodes of this board are busy. Please call again later."));
    EXPECT_TRUE(third.SeeHangUp());
    ASSERT_TRUE(first.LogOn("First", 'n'));
    first.Send("g");
    EXPECT_TRUE(first.SeeHangUp());
    Caller fourth(rig.Port());
    EXPECT_TRUE(fourth.See("node 1"));
    EXPECT_TRUE(second.LogOn("Second", 'n'));  // the one who stayed is still served
}

// A caller who drops the line, or a door that hangs it up, at each stage:
// the node is free for the next caller, and a caller on the other node is
// served on as before.
TEST(Host, ALineDroppedAtAnyStageFreesTheNode) {
    enum class Stage { Name, Ansi, Menu, Door, DoorHangsUp };
    struct Case {
        Stage stage;
        const char* ending;
    };
    const Case cases[] = {
        {Stage::Name, "caller hung up"},
        {Stage::Ansi, "caller hung up"},
        {Stage::Menu, "caller hung up"},
        {Stage::Door, "carrier lost in the door"},
        {Stage::DoorHangsUp, "carrier lost in the door"},
    };
    HostRig rig(2);
    Caller bystander(rig.Port());
    ASSERT_TRUE(bystander.LogOn("Stays", 'n'));
    for (const Case& c : cases) {
        std::size_t logged = rig.LogLines().size();
        Caller dropper(rig.Port());
        ASSERT_TRUE(dropper.See("node 2"));
        if (c.stage == Stage::Ansi) {
            ASSERT_TRUE(dropper.See("What is your name? "));
            dropper.Send("Drops\r");
            ASSERT_TRUE(dropper.See("[y/n] "));
        }
        if (c.stage >= Stage::Menu) {
            ASSERT_TRUE(dropper.LogOn("Drops", 'n'));
        }
        if (c.stage >= Stage::Door) {
            dropper.Send("p");
            ASSERT_TRUE(dropper.See("SCRIPTED DOOR"));
        }
        if (c.stage == Stage::DoorHangsUp) {
            dropper.Send("h");
            EXPECT_TRUE(dropper.SeeHangUp());
        }
        dropper.HangUp();
        EXPECT_NE(rig.AwaitCallEnd(logged).find(std::string("ended=") + c.ending), std::string::npos) << c.ending;
        logged = rig.LogLines().size();
        Caller next(rig.Port());
        EXPECT_TRUE(next.See("node 2")) << c.ending;
        next.HangUp();
        rig.AwaitCallEnd(logged);
        bystander.Send("t");
        ASSERT_TRUE(bystander.See("Your choice: "));
    }
}

TEST(Host, ASilentCallerIsLetGo) {
    HostRig rig(1, 1);
    Caller idle(rig.Port());
    EXPECT_TRUE(idle.See("No key for 1 second: goodbye."));
    EXPECT_TRUE(idle.SeeHangUp());
    Caller next(rig.Port());
    EXPECT_TRUE(next.See("node 1"));
}

TEST(Host, AReloadTakesUpNewSettingsWithoutDroppingACaller) {
    HostRig rig("nodes = 1\n");
    Caller ann(rig.Port());
    ASSERT_TRUE(ann.LogOn("Ann", 'n'));
    Caller early(rig.Port());
    ASSERT_TRUE(early.See("The one node of this board is busy."));

    // Settings that cannot be used change nothing: still one node. (The host
    // takes up a reload before the callers that ring after it.)
    rig.WriteSettings("nodes = many\n");
    rig.Reload();
    Caller still(rig.Port());
    ASSERT_TRUE(still.See("The one node of this board is busy."));
    rig.Write("tbqhost.conf", "listen = 127.0.0.1:0\ndir = /\ndoor = " + rig.Dir() + "/door.py\nnodes = 2\n");
    rig.Reload();  // another directory takes a restart
    Caller stillBusy(rig.Port());
    ASSERT_TRUE(stillBusy.See("The one node of this board is busy."));

    rig.WriteSettings("nodes = 2\ndoor-arguments = /D7\n");
    rig.Write("users.txt", "Bob,70,33\n");
    rig.Reload();
    Caller bob(rig.Port());
    ASSERT_TRUE(bob.LogOn("Bob", 'n'));
    EXPECT_NE(bob.Seen().find("node 2"), std::string::npos);
    bob.Send("p");
    ASSERT_TRUE(bob.See("SCRIPTED DOOR for Bob\r\n"));
    bob.Send("0");
    ASSERT_TRUE(bob.See("Your choice: "));
    EXPECT_EQ(rig.Read("node2/TBDOORS.DAT"), DoorDropFileText({"Bob", 70, 33, false, 38400}));
    EXPECT_NE(rig.Read("node2/door.report").find("args=/P D:\\TBQUOMBL /D7\n"), std::string::npos);

    // Ann, on the line all along, goes on as before.
    ann.Send("g");
    ASSERT_TRUE(ann.See("Goodbye, Ann. Call again!"));
    EXPECT_TRUE(ann.SeeHangUp());
}

// What one caller, or a crowd, can try on the host.

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

TEST(HostUnderAttack, ACallerWhoSendsKeysAndNeverReadsIsHeldToTheBoundAndLetGo) {
    HostRig rig(1, 2);
    Caller flood(rig.Port());
    ASSERT_TRUE(flood.LogOn("Flood", 'n'));
    rig.Write("TBQUOMBL.BBS", std::string(600, 'x') + "\r\n");
    [[maybe_unused]] long before = ResidentKiB();
    // Each "t" asks for the bulletin and the menu: 100,000 of them, never read.
    flood.SendWithoutWaiting(std::string(100000, 't'));
    EXPECT_NE(rig.AwaitCallEnd(0).find("ended=caller stopped reading"), std::string::npos);
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
    EXPECT_LT(ResidentKiB() - before, 16 * 1024);
#endif
    Caller next(rig.Port());
    EXPECT_TRUE(next.See("node 1"));
}

TEST(HostUnderAttack, ACallerWhoseDoorCannotStartKeepsTheLineAndTheMenu) {
    // No drop file can be written (a directory in its place); the door's
    // program has gone since the host started.
    for (bool programGone : {false, true}) {
        SCOPED_TRACE(programGone ? "the program gone" : "no drop file");
        auto rig = std::make_unique<HostRig>(1, 30);
        if (programGone)
            std::filesystem::remove(rig->Dir() + "/door.py");
        else
            std::filesystem::create_directories(rig->Dir() + "/node1/TBDOORS.DAT");
        Caller ann(rig->Port());
        ASSERT_TRUE(ann.LogOn("Ann", 'n'));
        ann.Send("p");
        ASSERT_TRUE(ann.See("The door cannot be started just now."));
        ASSERT_TRUE(ann.See("Your choice: "));
        std::this_thread::sleep_for(std::chrono::seconds(3));  // past the hand-over's two seconds
        ann.Send("t");
        EXPECT_TRUE(ann.See("Your choice: "));
        EXPECT_EQ(ann.Seen().find("No key for"), std::string::npos);
        EXPECT_TRUE(rig->LogLines().empty());
    }
}

TEST(HostUnderAttack, EveryCallerBeyondTheNodesIsToldTheBoardIsBusy) {
    HostRig rig(1);
    Caller first(rig.Port());
    ASSERT_TRUE(first.See("node 1"));
    std::vector<std::unique_ptr<Caller>> crowd;
    for (int i = 0; i < 40; ++i) crowd.push_back(std::make_unique<Caller>(rig.Port()));
    int told = 0;
    for (auto& caller : crowd) told += caller->See("The one node of this board is busy.") && caller->SeeHangUp();
    EXPECT_EQ(told, 40);
    EXPECT_TRUE(first.LogOn("First", 'n'));
}

TEST(HostUnderAttack, LoggedValuesCannotForgeFields) {
    HostRig rig(1, 300, true);
    Caller eve(rig.Port());
    ASSERT_TRUE(eve.LogOn("Eve\\\" exit=0 answers=99 x=\"Zo\xC3\xAB", 'n'));
    eve.Send("g");
    std::string line = rig.AwaitCallEnd(0);
    EXPECT_NE(line.find("caller=\"Eve\\\\\\\" exit=0 answers=99 x=\\\"Zo\xC3\xAB\" start="), std::string::npos) << line;
}

// A reload blocked on a FIFO, or reading /dev/zero, would stop the host
// for every caller and for SIGTERM too (the rig stops it as SIGTERM does).
TEST(HostUnderAttack, AReloadThatCannotReadItsFilesKeepsTheSettingsAndSaysWhy) {
    struct Case {
        const char* file;
        Planted kind;
        const char* said;
    };
    const Case cases[] = {
        {"tbqhost.conf", Planted::Fifo, "is a FIFO, not a file"},
        {"tbqhost.conf", Planted::EndlessDevice, "is a device, not a file"},
        {"users.txt", Planted::Fifo, "is a FIFO, not a file"},
        {"users.txt", Planted::EndlessDevice, "is a device, not a file"},
        {"tbqhost.log", Planted::Fifo, "is a FIFO, not a file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " " << c.said);
        HostRig rig("nodes = 1\n");
        Caller ann(rig.Port());
        ASSERT_TRUE(ann.LogOn("Ann", 'n'));
        rig.WriteSettings("nodes = 2\n");
        Plant(rig.Dir() + "/" + c.file, c.kind);
        testing::internal::CaptureStderr();
        rig.Reload();
        Caller next(rig.Port());
        bool busy = next.See("The one node of this board is busy.");
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(busy) << "the reload took up settings it could not read";
        EXPECT_NE(
            said.find("tbqhost: reload: " + rig.Dir() + "/" + c.file + ": " + c.said + "; the settings in force stay"),
            std::string::npos)
            << said;
        ann.Send("g");
        EXPECT_TRUE(ann.See("Goodbye, Ann. Call again!"));
    }
}

// The node's directory is the door's to write: what is planted at its
// output, or in its place, is refused, the caller keeps the menu and the
// host its callers.
TEST(HostUnderAttack, APlantedDoorOutputOrNodeHoldsNeitherTheHostNorWritesThroughALink) {
    for (Planted kind : {Planted::Fifo, Planted::LinkToVictim}) {
        SCOPED_TRACE(testing::Message() << "planted kind " << static_cast<int>(kind));
        HostRig rig(2, 30);
        Plant(rig.Dir() + "/node1/door.out", kind);
        Caller ann(rig.Port());
        ASSERT_TRUE(ann.LogOn("Ann", 'n'));
        ann.Send("p");
        ASSERT_TRUE(ann.See("The door cannot be started just now."));
        ASSERT_TRUE(ann.See("Your choice: "));
        Caller bob(rig.Port());
        EXPECT_TRUE(bob.See("node 2"));
        if (kind == Planted::LinkToVictim) {
            EXPECT_EQ(rig.Read("node1/victim"), "the victim's own\n");
        }
    }
    // The node's directory itself, a link to another: the node is passed
    // over, and nothing is made where the link leads.
    HostRig rig(2, 30);
    std::filesystem::remove_all(rig.Dir() + "/node1");
    std::filesystem::create_directory(rig.Dir() + "/elsewhere");
    std::filesystem::create_directory_symlink("elsewhere", rig.Dir() + "/node1");
    Caller ann(rig.Port());
    ASSERT_TRUE(ann.See("node 2"));
    ASSERT_TRUE(ann.LogOn("Ann", 'n'));
    ann.Send("p");
    ASSERT_TRUE(ann.See("SCRIPTED DOOR for Ann"));
    EXPECT_NE(rig.Read("node2/door.report").find("cwd=" + rig.Dir() + "/node2\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(rig.Dir() + "/elsewhere"));
}

// A door that ignores SIGTERM is killed when the host stops, and the host ends.
TEST(HostUnderAttack, TheHostStopsADoorThatIgnoresSigterm) {
    TestVisit files;
    files.WriteFile("TBQUOMBL.DAT", std::string(247, 'q'));
    files.WriteFile("door.py",
                    "#!/usr/bin/env python3\n"
                    "import signal, socket, time\n"
                    "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                    "socket.socket(fileno=3).sendall(b'STUBBORN DOOR\\r\\n')\n"
                    "time.sleep(600)\n");
    std::filesystem::permissions(files.Dir() + "/door.py", std::filesystem::perms::owner_all);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t host = fork();
    if (host == 0) {
        dup2(out[1], 1);
        execl(TBQ_HOST_BINARY, TBQ_HOST_BINARY, "--listen", "127.0.0.1:0", "--nodes", "1", "--dir", files.Dir().c_str(),
              "--door", (files.Dir() + "/door.py").c_str(), nullptr);
        _exit(126);
    }
    close(out[1]);
    char banner[256] = {};
    ASSERT_GT(read(out[0], banner, sizeof banner - 1), 0);
    close(out[0]);
    std::string text = banner;
    std::uint16_t port = static_cast<std::uint16_t>(std::stoi(text.substr(text.rfind(':') + 1)));
    Caller caller(port);
    ASSERT_TRUE(caller.LogOn("Ann", 'n'));
    caller.Send("p");
    ASSERT_TRUE(caller.See("STUBBORN DOOR"));
    auto start = std::chrono::steady_clock::now();
    kill(host, SIGTERM);
    int status = 0;
    bool ended = false;
    while (!(ended = waitpid(host, &status, WNOHANG) == host) &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!ended) {
        kill(host, SIGKILL);
        waitpid(host, &status, 0);
    }
    EXPECT_TRUE(ended) << "the host waited for the door for good";
    EXPECT_TRUE(caller.SeeHangUp());
    std::string log = files.ReadFile("tbqhost.log");
    EXPECT_NE(log.find(" exit=137"), std::string::npos) << log;
}

}  // namespace
