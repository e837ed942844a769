// DORINFO1.DEF as BBS packages write it, read by tbqlaunch.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "tools/host/bbsdropfile.h"
#include "tests/support/visit.h"

namespace {

// Feeds drop file text to ParseDorInfo and compares the caller it returns field by field, then
// feeds it broken text and expects std::invalid_argument naming the bad line. The last test goes
// through ReadBbsDropFile instead, with files on disk, where the name gives the node number as
// well.
TEST(DorInfo, ReadsTheFilesPackagesWrite) {
    struct Case {
        const char* writer;
        std::string text;
        CommType comm;
        long baud;
        const char* name;
        bool ansi;
        long level, minutes;
        const char* board;
    };
    const Case cases[] = {
        {"ENiGMA (one name written twice, no BAUD)",
         "Quombledash Test "
         "BBS\r\nSysopQ\r\nSysopQ\r\nCOM1\r\n57600\r\n0\r\nAlice\r\nAlice\r\nTestville\r\n2\r\n30\r\n546\r\n-1\r\n",
         CommType::Serial, 57600, "Alice", true, 30, 546, "Quombledash Test BBS"},
        {"RBBS style, LF only, lower case",
         "Nowhere BBS\nJoe\nSysop\ncom2\n38400 BAUD,N,8,1\n0\nann\nsmith\nOslo\n1\n10\n45\n", CommType::Serial, 38400,
         "ann smith", true, 10, 45, "Nowhere BBS"},
        {"a console log-on, plain text",
         "Local Board\r\nJoe\r\nSysop\r\nCOM0\r\n0 BAUD,N,8,1\r\n0\r\nJoe\r\nSysop\r\n\r\n0\r\n100\r\n60\r\n",
         CommType::Local, 0, "Joe Sysop", false, 100, 60, "Local Board"},
        {"no last name, blanks around numbers",
         "B\r\nS\r\nO\r\n COM3: \r\n 2400 BAUD,N,8,1\r\n0\r\nZed\r\n\r\nX\r\n 2 \r\n 5 \r\n 7 \r\n", CommType::Serial,
         2400, "Zed", true, 5, 7, "B"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.writer);
        BbsCaller caller = ParseDorInfo(c.text);
        EXPECT_EQ(caller.comm, c.comm);
        // No line of these files carries a handle, so -1 is expected for serial and local callers
        // alike.
        EXPECT_EQ(caller.handle, -1);
        EXPECT_EQ(caller.baud, c.baud);
        EXPECT_EQ(caller.name, c.name);
        EXPECT_EQ(caller.ansi, c.ansi);
        EXPECT_EQ(caller.securityLevel, c.level);
        EXPECT_EQ(caller.minutes, c.minutes);
        EXPECT_EQ(caller.board, c.board);
    }
}

TEST(DorInfo, RefusesWhatCannotBeUsedNamingTheLine) {
    const std::string head = "B\r\nS\r\nO\r\n";
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {head + "LPT1\r\n", "DORINFO line 4 (COM port)"},
        {head + "COM1\r\n38400\r\n0\r\n\r\nX\r\nY\r\n2\r\n30\r\n60\r\n", "DORINFO line 7 (first name): empty"},
        {head + "COM1\r\n38400\r\n0\r\nA\r\nB\r\nC\r\n7\r\n30\r\n60\r\n", "DORINFO line 10 (graphics)"},
        {head + "COM1\r\n38400\r\n0\r\nA\r\nB\r\nC\r\n1\r\nhigh\r\n60\r\n", "DORINFO line 11 (security level)"},
        {head + "COM1\r\n38400\r\n0\r\nA\r\nB\r\nC\r\n1\r\n30\r\n", "DORINFO line 12 (minutes left): missing"},
    };
    for (const Case& c : cases) {
        try {
            ParseDorInfo(c.text);
            // Reached only when nothing was thrown; it fails the test but lets the remaining cases
            // run.
            ADD_FAILURE() << "read: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(DorInfo, FoundByItsNameForAnyNode) {
    TestVisit dir;
    // Written in lower case and opened in upper case: the match must ignore case, and the 3 in the
    // name becomes the node.
    dir.WriteFile("dorinfo3.def", "B\r\nS\r\nO\r\nCOM1\r\n19200\r\n0\r\nNode\r\nThree\r\n\r\n1\r\n20\r\n30\r\n");
    BbsCaller caller = ReadBbsDropFile(dir.Dir() + "/DORINFO3.DEF");
    EXPECT_EQ(caller.name, "Node Three");
    EXPECT_EQ(caller.node, 3);
    dir.WriteFile("DORINFO1.DEF", "B\r\nS\r\nO\r\nCOM1\r\n");
    EXPECT_THROW(ReadBbsDropFile(dir.Dir() + "/dorinfo1.def"), std::invalid_argument);
}

}  // namespace
