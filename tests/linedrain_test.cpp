// The end of a remote visit on every kind of UART, at slow and fast rates,
// paced and unpaced: every byte the door wrote reaches the caller before the
// port is given back, the last line end of the farewell included.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc/comports.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

namespace {

TEST(LineDrain, TheFarewellReachesTheCallerWhole) {
    const pc::UartKind kinds[] = {pc::UartKind::U8250, pc::UartKind::U16450, pc::UartKind::U16550,
                                  pc::UartKind::U16550A};
    const char* const names[] = {"8250", "16450", "16550", "16550A"};
    for (int k = 0; k < 4; ++k) {
        for (const char* rate : {"300", "2400", "38400"}) {
            for (bool paced : {true, false}) {
                SCOPED_TRACE(std::string(names[k]) + " at " + rate + (paced ? " paced" : " unpaced"));
                TestVisit v;
                ScriptedLine line;
                v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
                v.WriteLines("TBDOORS.DAT", DropFile("Remote Caller", rate));
                line.Script({{0, "n", "[y/n] "}, {0, "q", "TALLOWBY]? "}});
                v.settings.comPorts.kinds[0] = kinds[k];
                v.settings.comPorts.pacedLines = paced;
                v.wire = [&] { pc::AttachLine(1, &line); };
                ASSERT_EQ(v.Run(), 0);
                EXPECT_TRUE(line.doorOutput.ends_with("Returning to TALLOWBY.  Please stand by...\r\n\r\n"))
                    << line.doorOutput.substr(line.doorOutput.size() - 60);
            }
        }
    }
}

}  // namespace
