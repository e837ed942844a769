// The door's console socket with the real door as a process and a caller
// on its line: viewers that watch and type (ten at once, one that stops
// reading, one that goes in the middle of a screen), the operator's keys
// from a viewer, garbage and strangers refused while the game plays on, the
// socket file's mode and its end; and the messages themselves.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/consoleprotocol.h"
#include "platform/host/consolesocket.h"
#include "tests/support/door_process.h"
#include "tests/support/visit.h"
#include "tools/host/doordropfile.h"
#include "tools/watch/session.h"

namespace {

using namespace std::chrono_literals;

// A viewer as tbqwatch is one, without the terminal: it keeps the screen
// the door sends and types keys.
class TestViewer {
   public:
    explicit TestViewer(const std::string& path) {
        std::string error;
        fd_ = OpenSession(path, true, error);
        if (fd_ < 0) throw std::runtime_error(error);
    }
    ~TestViewer() { Close(); }
    TestViewer(const TestViewer&) = delete;
    TestViewer& operator=(const TestViewer&) = delete;

    // Takes what the door has sent within the time; false once it closed.
    bool Read(int timeoutMs) {
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return true;
        char bytes[16384];
        ssize_t got = read(fd_, bytes, sizeof bytes);
        if (got <= 0) return false;
        reader_.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
        console::Type type;
        std::string payload;
        while (reader_.Next(type, payload)) {
            // The greeting's node line is a snapshot of when the viewer came,
            // as tbqwatch takes it too: the screen's status row is the news.
            if (type != console::kInfo && !console::ApplyToScreen(screen_, type, payload))
                throw std::runtime_error("a broken message");
        }
        return true;
    }
    // Reads until nothing more comes for a while.
    void Settle() {
        for (int i = 0; i < 100 && HasInput(300); ++i)
            if (!Read(0)) return;
    }
    bool HasInput(int timeoutMs) const {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, timeoutMs) > 0;
    }
    void Key(std::uint8_t ascii, std::uint8_t scan = 0) {
        std::string message;
        console::AppendKey(message, ascii, scan);
        ASSERT_EQ(send(fd_, message.data(), message.size(), MSG_NOSIGNAL), static_cast<ssize_t>(message.size()));
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Every row, every cell's character and attribute, the cursor and the window.
    std::string Picture() const {
        std::string picture;
        console::AppendScreen(picture, screen_);
        return picture;
    }
    std::string Row(int row) const {
        std::string text;
        for (const pc::Cell& cell : screen_.cells[row - 1]) text += static_cast<char>(cell.ch);
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }
    bool Shows(const std::string& text) const {
        for (int row = 1; row <= pc::kScreenRows; ++row)
            if (Row(row).find(text) != std::string::npos) return true;
        return false;
    }

   private:
    int fd_ = -1;
    console::MessageReader reader_;
    pc::Screen screen_;
};

bool Exists(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

// Waits for the file (the door makes its socket as it starts).
bool AwaitFile(const std::string& path) {
    for (int i = 0; i < 500 && !Exists(path); ++i) std::this_thread::sleep_for(10ms);
    return Exists(path);
}

// A door in a directory of its own with one question (answer 2) and a
// remote caller; its console socket is console.sock there, its viewers are
// logged as node 3.
struct WatchedDoor {
    TestVisit files;
    std::string socket = files.Dir() + "/console.sock";
    std::unique_ptr<DoorProcess> door;

    explicit WatchedDoor(const std::vector<QuestionRecord>& questions = {
                             Question("Which is even?", "one", "two", "three", "five", '2')}) {
        files.WriteQuestions(questions);
        WriteDoorDropFile(files.Dir(), DoorCaller{"Watched Caller", 10, 30, false, 38400});
        door = std::make_unique<DoorProcess>(
            files.Dir(), std::vector<std::string>{"/D60"},
            std::vector<std::string>{"TBQ_CONSOLE=" + socket, "TBQ_LOG=" + files.Dir() + "/host.log", "TBQ_NODE=3"});
    }
    // Plays until the caller has seen `prompts` prompts in all.
    bool PlayTo(std::size_t prompts, const std::string& keys = "") {
        auto end = std::chrono::steady_clock::now() + 30s;
        while (door->Prompts() < prompts && std::chrono::steady_clock::now() < end)
            if (!door->Step(door->Keys(keys), 50)) return false;
        return door->Prompts() >= prompts;
    }
    std::size_t Count(const std::string& text) const {
        std::size_t n = 0;
        for (std::size_t at = door->Text().find(text); at != std::string::npos; at = door->Text().find(text, at + 1))
            ++n;
        return n;
    }
};

TEST(ConsoleSocket, TenViewersWatchTypeAndSeeTheSameScreen) {
    WatchedDoor watched;
    ASSERT_TRUE(AwaitFile(watched.socket));
    std::vector<std::unique_ptr<TestViewer>> viewers;
    for (int i = 0; i < 10; ++i) viewers.push_back(std::make_unique<TestViewer>(watched.socket));
    // One more that goes in the middle of its first screen, unread bytes and all.
    {
        TestViewer leaving(watched.socket);
        ASSERT_TRUE(leaving.HasInput(5000));
    }
    ASSERT_TRUE(watched.PlayTo(1));  // the ANSI question
    watched.door->Press('n');
    ASSERT_TRUE(watched.PlayTo(2));
    // The sysop answers the question from a viewer, as at the local keyboard.
    viewers[3]->Key('2');
    for (int i = 0; i < 200 && watched.Count("You are right!") == 0; ++i) watched.door->Read(50);
    ASSERT_EQ(watched.Count("You are right!"), 1u) << watched.door->Text();
    ASSERT_TRUE(watched.PlayTo(3));
    for (auto& viewer : viewers) viewer->Settle();
    EXPECT_TRUE(viewers[0]->Shows("You are right!"));
    EXPECT_TRUE(viewers[0]->Shows("Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?"));
    EXPECT_TRUE(viewers[0]->Shows("User: Watched Caller"));
    for (auto& viewer : viewers) EXPECT_EQ(viewer->Picture(), viewers[0]->Picture());
    // What the node list asks for.
    NodeInfo info;
    std::string error;
    ASSERT_TRUE(QueryInfo(watched.socket, info, error)) << error;
    EXPECT_EQ(info["caller"], "Watched Caller");
    EXPECT_EQ(info["state"], "playing");
    EXPECT_EQ(info["answers"], "1");
    EXPECT_EQ(info["right"], "1");
    EXPECT_EQ(info["minutes_left"], "30");

    // The quit from the caller; then the door ends and lets every viewer go.
    watched.door->Press('q');
    EXPECT_TRUE(watched.door->Play(watched.door->Keys("")));
    EXPECT_EQ(watched.door->Wait(), 0);
    for (auto& viewer : viewers) {
        viewer->Settle();
        EXPECT_FALSE(viewer->Read(1000));
    }
    EXPECT_FALSE(Exists(watched.socket));
    std::string log = watched.files.ReadFile("host.log");
    // Who watched which node when, how the visit ended, and nothing of what was typed.
    std::regex attached(R"(^20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d tbquombl\[\d+\]: console: a viewer attached to node 3$)");
    std::regex left(R"(^20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d tbquombl\[\d+\]: console: a viewer left node 3$)");
    std::regex ended(R"(^20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d tbquombl\[\d+\]: the visit ended: the caller quit )"
                     R"(\(caller "Watched Caller", answers 1, right 1, exit code 0\)$)");
    int attaches = 0, leaves = 0, ends = 0;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        bool isAttach = std::regex_match(line, attached), isLeave = std::regex_match(line, left);
        bool isEnd = std::regex_match(line, ended);
        EXPECT_TRUE(isAttach || isLeave || isEnd) << line;
        attaches += isAttach;
        leaves += isLeave;
        ends += isEnd;
    }
    EXPECT_EQ(attaches, 11) << log;
    EXPECT_EQ(leaves, 11) << log;
    EXPECT_EQ(ends, 1) << log;
}

// A viewer that takes nothing while 300 screens are written (more than
// the socket and the door's bound for it hold): the
// game goes on, and once it reads again it catches up to the same screen.
TEST(ConsoleSocket, AViewerThatStopsReadingCatchesUpWithAWholeScreen) {
    // Questions of one and two lines, so that the screens scroll by different counts of rows.
    QuestionRecord twoLines = Question("Of these four numbers,", "one", "two", "three", "five", '2');
    twoLines.QuestionLines[1] = "which is even?";
    WatchedDoor watched({Question("Which is even?", "one", "two", "three", "five", '2'), twoLines,
                         Question("Which is even, again?", "1", "2", "3", "5", '2')});
    ASSERT_TRUE(AwaitFile(watched.socket));
    TestViewer steady(watched.socket), stopped(watched.socket);
    // The prompt after the last answer gets no key: the question waits.
    const std::string keys = "n" + std::string(300, '1');
    auto end = std::chrono::steady_clock::now() + 60s;
    while (watched.door->Prompts() <= keys.size() && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(watched.door->Step(watched.door->Keys(keys), 20));
        steady.Read(0);
    }
    ASSERT_EQ(watched.Count("Sorry, you are wrong!"), 300u);
    steady.Settle();
    stopped.Settle();
    EXPECT_TRUE(stopped.Shows("WRONG: 300"));
    EXPECT_EQ(stopped.Picture(), steady.Picture());
    // The quit; past twenty answers the review comes again, with its question.
    watched.door->Press('q');
    EXPECT_TRUE(watched.door->Play([&](std::size_t) { watched.door->Press('n'); }));
    EXPECT_EQ(watched.door->Wait(), 0);
}

// The operator's keys from a viewer act as at the local keyboard.
TEST(ConsoleSocket, ShiftF1AndShiftF9FromAViewer) {
    struct Case {
        std::uint8_t scan;
        int exitCode;
        const char* callerSees;
    };
    const Case cases[] = {{84, 1, "Your Sysop is returning you to TALLOWBY!"}, {92, 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scan code " << int(c.scan));
        WatchedDoor watched;
        ASSERT_TRUE(AwaitFile(watched.socket));
        TestViewer viewer(watched.socket);
        ASSERT_TRUE(watched.PlayTo(2, "n"));
        viewer.Key(0, c.scan);
        // The caller's line closes: the door hung up, or ended.
        EXPECT_TRUE(watched.door->Play(watched.door->Keys("")));
        EXPECT_EQ(watched.door->Wait(), c.exitCode);
        if (c.callerSees) {
            EXPECT_NE(watched.door->Text().find(c.callerSees), std::string::npos);
        }
        EXPECT_FALSE(Exists(watched.socket));
    }
}

// Reads until the door closes the connection; what came before.
std::string ReadToEnd(int fd) {
    std::string got;
    char bytes[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 10000) <= 0) return got + "(no end)";
        ssize_t n = read(fd, bytes, sizeof bytes);
        if (n <= 0) return got;
        got.append(bytes, static_cast<std::size_t>(n));
    }
}

// Runs a shell command; its exit status.
int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Another user's process: nobody, keeping only the right to open the
// socket file, so that the door's own check of the peer is what refuses.
const std::string kAsNobody =
    "setpriv --reuid=65534 --regid=65534 --clear-groups "
    "--inh-caps=+dac_override --ambient-caps=+dac_override ";

TEST(ConsoleSocket, GarbageAndStrangersAreRefusedAndTheGamePlaysOn) {
    WatchedDoor watched;
    ASSERT_TRUE(AwaitFile(watched.socket));
    ASSERT_TRUE(watched.PlayTo(1));
    std::mt19937 random(13);
    std::string noise(3000, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string hello = console::ViewerHello(true);
    const std::string sends[] = {
        noise,
        "GET / HTTP/1.0\r\n\r\n",
        "TBQ-WATCH 2 watch\n",
        "TBQ-WATCH 1 spy\n",
        std::string(200, 'x'),
        hello + std::string("X\x02\x00", 3) + "ab",   // a message a viewer never sends
        hello + std::string("K\x03\x00", 3) + "abc",  // a key of three bytes
        hello + "K\xFF\xFF" + noise,                  // a length beyond any key's
    };
    for (const std::string& bytes : sends) {
        std::string error;
        int fd = console::ConnectTo(watched.socket, error);
        ASSERT_GE(fd, 0) << error;
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        std::string got = ReadToEnd(fd);
        close(fd);
        EXPECT_TRUE(got.starts_with(console::DoorHello())) << bytes.substr(0, 20);
        EXPECT_EQ(got.find("(no end)"), std::string::npos) << bytes.substr(0, 20);
    }
    if (getuid() == 0 && Shell(kAsNobody + "true") == 0) {
        // The door says nothing to another user, not even its hello.
        std::string peer = kAsNobody +
                           "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); "
                           "s.connect(sys.argv[1]); s.settimeout(10); sys.exit(0 if s.recv(100) == b'' else 3)\" " +
                           watched.socket;
        EXPECT_EQ(Shell(peer), 0);
    } else {
        std::printf("[ SKIPPED  ] another user's connection: not root, or setpriv cannot switch users here\n");
    }
    // A real viewer is still welcome, and the caller plays on.
    TestViewer viewer(watched.socket);
    watched.door->Press('n');
    ASSERT_TRUE(watched.PlayTo(2));
    viewer.Settle();
    EXPECT_TRUE(viewer.Shows("Enter Answer: [1,2,3,4,<Q>uit to TALLOWBY]?"));
    watched.door->Press('q');
    EXPECT_TRUE(watched.door->Play(watched.door->Keys("")));
    EXPECT_EQ(watched.door->Wait(), 0);
}

// tbqwatch's own side: a door of another version, or of another user, is refused with a message.
TEST(ConsoleSocket, TbqwatchRefusesAnotherVersionOrAnotherUsersDoor) {
    TestVisit files;
    const std::string path = files.Dir() + "/fake.sock";
    std::string error;
    console::SocketFile fake = console::ListenAt(path, error);
    ASSERT_GE(fake.fd, 0) << error;
    std::atomic<bool> done{false};
    std::thread door([&] {
        while (!done) {
            pollfd ready{fake.fd, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            int fd = accept(fake.fd, nullptr, nullptr);
            if (fd < 0) continue;
            std::string hello = "TBQ-CONSOLE 2\n";
            send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
            ReadToEnd(fd);
            close(fd);
        }
    });
    auto run = [&](const std::string& prefix) {
        std::string output;
        std::FILE* pipe = popen((prefix + TBQ_WATCH_BINARY " " + path + " 2>&1; echo exit=$?").c_str(), "r");
        char line[512];
        while (pipe && std::fgets(line, sizeof line, pipe)) output += line;
        if (pipe) pclose(pipe);
        return output;
    };
    std::string newer = run("");
    EXPECT_NE(newer.find("the door speaks console protocol 2, this tbqwatch speaks 1"), std::string::npos) << newer;
    EXPECT_NE(newer.find("exit=1"), std::string::npos) << newer;
    if (getuid() == 0 && Shell(kAsNobody + "true") == 0) {
        std::string stranger = run(kAsNobody);
        EXPECT_NE(stranger.find("the door there runs as another user"), std::string::npos) << stranger;
        EXPECT_NE(stranger.find("exit=1"), std::string::npos) << stranger;
    }
    done = true;
    door.join();
    console::CloseSocketFile(path, fake);
    EXPECT_FALSE(Exists(path));
}

TEST(ConsoleSocket, TheSocketFileIsPrivateAndGoesWithTheDoor) {
    struct Case {
        const char* how;
        int signal;  // 0: the caller quits
        int exitCode;
    };
    const Case cases[] = {{"quit", 0, 0}, {"SIGTERM", SIGTERM, 1}, {"SIGINT", SIGINT, 1}, {"SIGHUP", SIGHUP, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        WatchedDoor watched;
        ASSERT_TRUE(AwaitFile(watched.socket));
        struct stat status;
        ASSERT_EQ(lstat(watched.socket.c_str(), &status), 0);
        EXPECT_TRUE(S_ISSOCK(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        TestViewer viewer(watched.socket);
        ASSERT_TRUE(watched.PlayTo(2, "n"));
        if (c.signal) {
            watched.door->Signal(c.signal);
        } else {
            watched.door->Press('q');
        }
        EXPECT_TRUE(watched.door->Play(watched.door->Keys("")));
        EXPECT_EQ(watched.door->Wait(), c.exitCode);
        EXPECT_FALSE(Exists(watched.socket));
    }
}

// What stands at the socket's place before the door starts.
TEST(ConsoleSocket, AStaleSocketIsTakenOverAndAnythingElseLeftAlone) {
    struct Case {
        const char* what;
        bool published;
    };
    for (const Case& c :
         {Case{"stale socket", true}, Case{"regular file", false}, Case{"another user's directory", false}}) {
        SCOPED_TRACE(c.what);
        TestVisit files;
        const std::string dir = files.Dir() + "/node";
        std::filesystem::create_directory(dir);
        const std::string path = dir + "/console.sock";
        std::string what = c.what;
        if (what == "stale socket") {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
            close(fd);  // as a door killed with SIGKILL leaves it
        } else if (what == "regular file") {
            files.WriteFile("node/console.sock", "the sysop's notes");
        } else {
            if (getuid() != 0) continue;
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }
        files.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
        WriteDoorDropFile(files.Dir(), DoorCaller{"Watched Caller", 10, 30, false, 38400});
        DoorProcess door(files.Dir(), {"/D60"}, {"TBQ_CONSOLE=" + path});
        ASSERT_TRUE(door.PlayKeys("nq"));  // the caller plays either way
        EXPECT_EQ(door.Wait(), 0);
        EXPECT_NE(door.Text().find("Enter Answer"), std::string::npos) << door.Text();
        std::string said = files.ReadFile("door.log");
        if (c.published) {
            EXPECT_EQ(said, "");
            EXPECT_FALSE(Exists(path));
        } else {
            EXPECT_NE(said.find("tbquombl: TBQ_CONSOLE: " + (what == "regular file" ? path : dir)), std::string::npos)
                << said;
            if (what == "regular file") {
                EXPECT_EQ(files.ReadFile("node/console.sock"), "the sysop's notes");
            }
        }
    }
}

// Screens sent whole and then as changes draw the same screen at the other end.
TEST(ConsoleProtocol, ChangesRebuildTheScreenAndBrokenMessagesAreRefused) {
    std::mt19937 random(437);
    pc::Screen door, viewer;
    std::string wire;
    console::AppendScreen(wire, door);
    for (int step = 0; step < 200; ++step) {
        pc::Screen before = door;
        for (int n = static_cast<int>(random() % 40); n > 0; --n)
            door.cells[random() % pc::kScreenRows][random() % pc::kScreenColumns] = {
                static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())};
        if (step % 7 == 0) {
            door.left = 1 + static_cast<int>(random() % 40), door.right = door.left + static_cast<int>(random() % 40);
            door.top = 1 + static_cast<int>(random() % 12), door.bottom = door.top + static_cast<int>(random() % 13);
        }
        door.cursorX = door.left + static_cast<int>(random() % (door.right - door.left + 1));
        door.cursorY = door.top + static_cast<int>(random() % (door.bottom - door.top + 1));
        console::AppendChanges(wire, before, door);
    }
    console::MessageReader reader;
    reader.Feed(wire);
    console::Type type;
    std::string payload;
    while (reader.Next(type, payload)) ASSERT_TRUE(console::ApplyToScreen(viewer, type, payload));
    std::string a, b;
    console::AppendScreen(a, door);
    console::AppendScreen(b, viewer);
    EXPECT_EQ(a, b);

    const std::pair<console::Type, std::string> broken[] = {
        {console::kScreen, std::string(100, '\x01')},  // too short
        {console::kCells, std::string("\x19\x00"
                                      "ab",
                                      4)},  // row 26
        {console::kCells, std::string("\x00\x4F"
                                      "abcd",
                                      6)},  // past column 80
        {console::kCells, std::string("\x00\x00"
                                      "abc",
                                      5)},                               // half a cell
        {console::kCursor, std::string("\x01\x01\x01\x01\x51\x19", 6)},  // window past column 80
        {console::kCursor, std::string("\x09\x01\x01\x01\x08\x19", 6)},  // cursor outside the window
        {console::kKey, std::string("a\x00", 2)},                        // no screen message
    };
    for (const auto& [brokenType, brokenPayload] : broken)
        EXPECT_FALSE(console::ApplyToScreen(viewer, brokenType, brokenPayload)) << int(brokenType);
    EXPECT_EQ(console::HelloVersion("TBQ-CONSOLE 1", console::kDoorHello), 1);
    EXPECT_EQ(console::HelloVersion("TBQ-CONSOLE 12", console::kDoorHello), 12);
    for (const char* wrong : {"TBQ-CONSOLE", "TBQ-CONSOLE x", "TBQ-CONSOLEX 1", "TBQ-WATCH 1 watch", ""})
        EXPECT_EQ(console::HelloVersion(wrong, console::kDoorHello), -1) << wrong;
}

}  // namespace
