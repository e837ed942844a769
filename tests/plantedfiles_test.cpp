// What someone who can write the board's directories may plant where the
// host, the launcher and the question tool read their files, or where the
// host writes a door's output: each is refused at once, with the file's
// name, and nothing is written through a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/host/doorstart.h"
#include "tests/support/planted.h"
#include "tests/support/visit.h"
#include "tools/host/bbsdropfile.h"
#include "platform/configfile.h"
#include "tools/host/users.h"
#include "tools/questions/questionstool.h"

namespace {

// What reading the file said went wrong; "" when it did not refuse it.
using Reader = std::function<std::string(const std::string& path)>;

// Only what derives from std::exception is turned into text. An empty result stands for "nothing
// was thrown", so callers compare the message itself and never just whether the call returned.
std::string Refusal(const std::function<void()>& read) {
    try {
        read();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// A name that does not exist leaves the stream unopened and gives "", which is how the tests tell
// that no victim was planted for the kinds that need none.
std::string ReadVictim(const std::string& dir) {
    std::ifstream file(dir + "/victim");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(PlantedFiles, EveryFileReadIsRefusedAtOnceWhenItIsNoFileOrTooLong) {
    struct Case {
        const char* name;
        Reader read;
        bool linkRefused;  // a link makes no sense there
    };
    const Case cases[] = {
        {"tbqhost.conf", [](const std::string& path) { return Refusal([&] { ReadConfigFile(path); }); }, false},
        {"users.txt", [](const std::string& path) { return Refusal([&] { ReadUsers(path); }); }, false},
        {"DOOR32.SYS", [](const std::string& path) { return Refusal([&] { ReadBbsDropFile(path); }); }, true},
        {"source.txt",
         [](const std::string& path) {
             // The tool reports on its error stream instead of throwing, so that text is the
             // answer here. The output gets a name of its own, since a build onto its own source
             // is refused before the source is read.
             std::ostringstream out, err;
             RunQuestionsTool({"build", path, "-o", path + ".DAT"}, out, err);
             return err.str();
         },
         false},
    };
    struct Kind {
        Planted kind;
        const char* said;
        bool link;
    };
    // The text is what follows the path in the message. An empty one means the file behind the
    // link has to be read; link marks the kinds that a reader refusing links must name as a
    // symbolic link instead.
    const Kind kinds[] = {
        {Planted::Fifo, ": is a FIFO, not a file", false},
        {Planted::EndlessDevice, ": is a device, not a file", true},
        {Planted::HugeFile, ": longer than ", false},
        {Planted::LinkToVictim, "", true},
    };
    for (const Case& c : cases) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message() << c.name << " planted as " << k.said);
            TestVisit v;
            const std::string path = v.Dir() + "/" + c.name;
            Plant(path, k.kind);
            // Opening a FIFO that nobody writes to blocks, and an endless device never comes to
            // its end, so the read runs under a limit of 20 seconds. A reader that is held then
            // shows as -1 instead of hanging the whole run.
            int result = WithinSeconds(20, [&] {
                std::string said = c.read(path);
                // An endless device planted as DOOR32.SYS must be called a symbolic link, but
                // planted as users.txt it must be called a device. For a link to the victim at
                // users.txt the expected text is empty: other complaints about the content are
                // allowed, as long as none is about the link.
                std::string expected = k.link && c.linkRefused ? ": is a symbolic link" : k.said;
                bool told = expected.empty() ? said.find("symbolic link") == std::string::npos
                                             : said.find(path + expected) != std::string::npos;
                if (!told) {
                    std::cerr << "said: " << said << "\n";
                    return 2;
                }
                return 0;
            });
            EXPECT_EQ(result, 0) << "-1: held for good; 2: not refused, or refused, as it should be";
            EXPECT_EQ(ReadVictim(v.Dir()), k.kind == Planted::LinkToVictim ? "the victim's own\n" : "");
        }
    }
}

TEST(PlantedFiles, ADoorsOutputIsNeverWrittenThroughALinkNorWaitedForAtAFifo) {
    for (Planted kind : {Planted::Fifo, Planted::EndlessDevice, Planted::LinkToVictim}) {
        SCOPED_TRACE(testing::Message() << "planted kind " << static_cast<int>(kind));
        TestVisit v;
        DoorStart start;
        start.program = "/bin/true";
        start.dir = v.Dir();
        start.output = v.Dir() + "/door.out";
        Plant(start.output, kind);
        int result = WithinSeconds(20, [&] {
            std::string said = Refusal([&] { StartDoor(start); });
            // The message has to begin with the output's own path, so that a failure to start the
            // program for some other reason does not pass for a refusal.
            return said.starts_with(start.output + ": ") ? 0 : 2;
        });
        EXPECT_EQ(result, 0) << "-1: held for good; 2: not refused";
        if (kind == Planted::LinkToVictim) {
            EXPECT_EQ(ReadVictim(v.Dir()), "the victim's own\n");
        }
    }
    // Its own file of an earlier visit is emptied and written again.
    TestVisit v;
    // The old text is longer than the new "fresh" line, so a file opened without being emptied
    // would keep a tail of it and fail the comparison below.
    v.WriteFile("door.out", "the last visit's words\n");
    DoorStart echo;
    echo.program = "/bin/echo";
    echo.args = {"fresh"};
    echo.dir = v.Dir();
    echo.output = v.Dir() + "/door.out";
    RunningDoor door = StartDoor(echo);
    // The door is reaped before its output is read, as the child may still be writing until then.
    EXPECT_EQ(ReapDoor(door), 0);
    EXPECT_EQ(v.ReadFile("door.out"), "fresh\n");
}

}  // namespace
