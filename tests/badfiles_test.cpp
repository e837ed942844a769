// Files that are not what the door expects in their place: a FIFO, an
// endless device, a huge file, a planted link, a read-only or linked
// bulletin, the leftovers of a writer that was killed. The door must end,
// keep every file that is not its own, and leave nothing behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/planted.h"
#include "tests/support/visit.h"

namespace {

const QuestionRecord kEven = Question("Which is even?", "one", "two", "three", "five", '2');

TEST(BadFiles, AFifoADeviceOrAHugeFileInPlaceOfATextFileNeverHoldsTheDoor) {
    struct Case {
        const char* name;
        int exitCode;
        const char* shown;
    };
    // The drop file and limit file are passed over, the bulletin is skipped
    // (a FIFO or device is no bulletin) or read up to a point; the question
    // file cannot be opened.
    const Case cases[] = {
        {"TBDOORS.DAT", 0, "Thank you for playing Quombledash Trivia!"},
        {"TBQUOMBL.LMT", 0, "Thank you for playing Quombledash Trivia!"},
        {"TBQUOMBL.TOP", 0, "Thank you for playing Quombledash Trivia!"},
        {"TBQUOMBL.DAT", 1, "Quombledash Trivia data file not found!"},
    };
    for (const Case& c : cases) {
        for (Planted kind : {Planted::Fifo, Planted::EndlessDevice, Planted::HugeFile}) {
            if (kind == Planted::HugeFile && std::string(c.name) == "TBQUOMBL.DAT")
                continue;  // a huge file of records plays
            SCOPED_TRACE(testing::Message() << c.name << " as kind " << static_cast<int>(kind));
            int result = WithinSeconds(60, [&] {
                TestVisit v;
                v.WriteQuestions({kEven});
                Plant(v.Dir() + "/" + c.name, kind);
                v.Type("n2q\r");
                int code = v.Run({"/L"});
                if (code != c.exitCode) return 10 + code;
                return v.Shown(c.shown) ? 0 : 2;
            });
            EXPECT_EQ(result, 0) << "-1: held for good; 2: not shown; 10+N: exit code N";
        }
    }
}

// The game of twenty right answers that enters the list.
void PlayAnEntry(TestVisit& v) {
    v.WriteQuestions({kEven});
    v.Type("n" + std::string(20, '2') + "q\r\r");
}

TEST(BadFiles, ALinkPlantedAtTheOldTemporaryNameRedirectsNothing) {
    TestVisit v;
    v.WriteFile("victim", "the sysop's own file\n");
    std::filesystem::create_symlink(v.Dir() + "/victim", v.Dir() + "/TBQUOMBL.TMP");
    PlayAnEntry(v);
    ASSERT_EQ(v.Run({"/L"}), 0);
    EXPECT_TRUE(v.Shown("CONGRATULATIONS"));
    EXPECT_EQ(v.ReadFile("victim"), "the sysop's own file\n");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(v.Dir() + "/TBQUOMBL.TOP")));
    EXPECT_NE(v.ReadFile("TBQUOMBL.TOP").find("LOCAL USAGE"), std::string::npos);
}

TEST(BadFiles, AReadOnlyBulletinIsKeptAndNoEntryIsClaimed) {
    TestVisit v;
    v.WriteFile("TBQUOMBL.TOP", "");
    chmod((v.Dir() + "/TBQUOMBL.TOP").c_str(), 0444);
    PlayAnEntry(v);
    ASSERT_EQ(v.Run({"/L"}), 0);
    EXPECT_EQ(v.ReadFile("TBQUOMBL.TOP"), "");
    EXPECT_FALSE(v.Shown("CONGRATULATIONS"));
    EXPECT_FALSE(v.FileExists("TBQUOMBL.CLR"));
}

TEST(BadFiles, ALinkedBulletinIsWrittenThroughToItsTarget) {
    TestVisit v;
    std::filesystem::create_directory(v.Dir() + "/display");
    v.WriteFile("display/top.txt", "");
    std::filesystem::create_symlink("display/top.txt", v.Dir() + "/TBQUOMBL.TOP");
    PlayAnEntry(v);
    ASSERT_EQ(v.Run({"/L"}), 0);
    EXPECT_TRUE(v.Shown("CONGRATULATIONS"));
    EXPECT_TRUE(std::filesystem::is_symlink(v.Dir() + "/TBQUOMBL.TOP"));
    EXPECT_NE(v.ReadFile("display/top.txt").find("LOCAL USAGE"), std::string::npos);
    // A link to nothing is not followed to create a file where it points.
    TestVisit w;
    std::filesystem::create_symlink(w.Dir() + "/elsewhere", w.Dir() + "/TBQUOMBL.TOP");
    PlayAnEntry(w);
    ASSERT_EQ(w.Run({"/L"}), 0);
    EXPECT_FALSE(w.FileExists("elsewhere"));
    EXPECT_FALSE(w.Shown("CONGRATULATIONS"));
}

// Only the bulletins are left beside them: no lock file, no temporary file,
// and the temporary files of a writer that was killed are gone, while those
// of a writer still at work stay.
TEST(BadFiles, NothingButTheBulletinsIsLeftBesideThem) {
    for (bool withPath : {false, true}) {
        TestVisit v;
        std::filesystem::create_directory(v.Dir() + "/bull");
        std::string dir = withPath ? v.Dir() + "/bull" : v.Dir();
        std::string plain = withPath ? "TOPTEN.BBS" : "TBQUOMBL.TOP";
        v.WriteFile((withPath ? "bull/TOPTEN.TMP" : "TBQUOMBL.TMP"), "left by a killed writer\r\n");
        v.WriteFile((withPath ? "bull/." : ".") + plain + ".k1Lled", "left by a killed writer\r\n");
        v.WriteFile((withPath ? "bull/." : ".") + plain + ".wr1tin", "still being written\r\n");
        int busy = open((dir + "/." + plain + ".wr1tin").c_str(), O_RDWR);
        ASSERT_GE(busy, 0);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        ASSERT_EQ(fcntl(busy, F_OFD_SETLK, &lock), 0);
        PlayAnEntry(v);
        ASSERT_EQ(
            v.Run(withPath ? std::vector<std::string>{"/L", "/P", "bull/topten"} : std::vector<std::string>{"/L"}), 0);
        close(busy);
        EXPECT_TRUE(v.Shown("CONGRATULATIONS"));
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            left.push_back(entry.path().filename().string());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = {"." + plain + ".wr1tin", withPath ? "TOPTEN.BBS" : "TBQUOMBL.CLR",
                                             withPath ? "TOPTEN.CLR" : "TBQUOMBL.DAT", withPath ? "" : "TBQUOMBL.TOP",
                                             withPath ? "" : "bull"};
        expected.erase(std::remove(expected.begin(), expected.end(), ""), expected.end());
        EXPECT_EQ(left, expected);
    }
}

}  // namespace
