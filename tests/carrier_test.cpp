// The carrier watch and the modem hang-up on the virtual PC.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "door/visit.h"
#include "doorio/carrier.h"
#include "platform/host/connection.h"
#include "platform/host/modem.h"
#include "platform/pc/machine.h"
#include "platform/portio.h"
#include "serial/comport.h"
#include "tests/support/serial_rig.h"

namespace {

// The far side's modem as HangUp meets it: it may answer the escape with
// "0" and go on hook after "ATH" CR. It notes when each byte reached it.
struct TestModem : pc::Component {
    // Must be set before the component is added, because Advance follows this pointer without a
    // null check.
    ScriptedLine* line = nullptr;
    bool answersEscape = false;
    bool hangsUpOnAth = false;
    // Its size also serves as the count of output bytes already handled, so a pass looks at new
    // bytes only and no byte sets off an answer twice.
    std::vector<std::pair<std::int64_t, char>> arrivals;

    // Takes the new bytes one by one and tests the text up to each of them, so a trigger is
    // recognised even when more bytes came in the same pass. Bytes found in one pass share one
    // time.
    void Advance(std::int64_t nowNs) override {
        const std::string& out = line->doorOutput;
        for (std::size_t i = arrivals.size(); i < out.size(); ++i) {
            arrivals.emplace_back(nowNs, out[i]);
            std::string_view sofar(out.data(), i + 1);
            if (answersEscape && sofar.ends_with("\x01\x01\x01")) line->Send("0");
            if (hangsUpOnAth && sofar.ends_with("ATH\r")) line->dcd = false;
        }
    }
};

using CarrierTest = SerialRig;

TEST_F(CarrierTest, HangUpEscapesThenFallsBackToTheDtrPulse) {
    // The literal is in two parts because a hex escape takes in every hex digit that follows it:
    // "\x01ATH" would begin its last escape with 0x1A and lose the A.
    const std::string attempt =
        "\x01\x01\x01"
        "ATH\r";
    struct Case {
        const char* modem;
        bool answers, hangsUp, carrierAtStart;
        std::string sent;
        bool dtrPulse;
    };
    // The second row needs both attempts, 2 x 7 = 14 bytes, before the DTR pulse. The third shows
    // that HangUp sends nothing when the carrier is gone at the start.
    const Case cases[] = {
        {"answers 0 and hangs up", true, true, true, attempt, false},
        {"answers nothing, keeps the carrier", false, false, true, attempt + attempt, true},
        {"carrier already gone", true, true, false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modem);
        Start();
        OpenAt(38400);
        TestModem modem;
        modem.line = &*line;
        modem.answersEscape = c.answers;
        modem.hangsUpOnAth = c.hangsUp;
        pc::AddComponent(&modem);
        line->dcd = c.carrierAtStart;
        // The machine has to run for a moment so that the new carrier level is at the port before
        // HangUp looks at it.
        DelayMs(1);
        // Opening the port may have logged DTR changes already, so the pulse is counted from here.
        std::size_t dtrBefore = line->dtrChanges.size();

        HangUp();
        Settle();
        // The modem lives only for this round, so the machine must let go of it before the round
        // ends, and before the ASSERT below, which can leave the test early.
        pc::RemoveComponent(&modem);

        EXPECT_EQ(line->doorOutput, c.sent);
        // A pulse is two entries, down and up again; the ASSERT guards the indexing that follows.
        ASSERT_EQ(line->dtrChanges.size(), dtrBefore + (c.dtrPulse ? 2 : 0));
        if (c.dtrPulse) {
            EXPECT_FALSE(line->dtrChanges[dtrBefore].second);
            EXPECT_TRUE(line->dtrChanges[dtrBefore + 1].second);
            EXPECT_GE(line->dtrChanges[dtrBefore + 1].first - line->dtrChanges[dtrBefore].first, Ms(500));
        }
        EXPECT_FALSE(ComCharReady());  // the modem's "0" was taken
        // The escape characters go out 20 ms apart, the command's at 10 ms.
        for (std::size_t i = 1; i < modem.arrivals.size() && i < 3; ++i)
            EXPECT_GE(modem.arrivals[i].first - modem.arrivals[i - 1].first, Ms(20));
        // Bytes 0 to 2 are the escape and 3 to 6 the command. The gap before byte 3 is left out
        // because it holds the wait for the reply. Only the first attempt is measured, and with
        // nothing sent neither loop runs.
        for (std::size_t i = 4; i < modem.arrivals.size() && i < 7; ++i)
            EXPECT_GE(modem.arrivals[i].first - modem.arrivals[i - 1].first, Ms(10));
    }
}

// The door's pauses against the modem model's guard times: the escape is
// recognised, "ATH" ends the call, and the caller sees none of it.
TEST_F(CarrierTest, HayesModemGoesOnHookAtTheFirstAttempt) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    host::Modem modem(host::Connection::Socket(fds[0], {}));
    pc::AttachLine(1, &modem);
    OpenAt(38400);
    ASSERT_TRUE(ComCarrierDetect());
    // Forgets the register writes made while opening, so that the DTR check below sees only those
    // of HangUp.
    spy.log.clear();
    std::int64_t start = pc::NowNs();
    HangUp();
    std::int64_t took = pc::NowNs() - start;
    EXPECT_FALSE(ComCarrierDetect());
    EXPECT_LT(took, 6 * pc::kNsPerSecond);                                                  // one attempt
    // 0x3FC is COM1's modem control register and bit 0 is DTR.
    for (const BusSpy::Access& write : spy.Writes(0x3FC)) EXPECT_TRUE(write.value & 0x01);  // no DTR pulse
    pc::AttachLine(1, nullptr);

    std::string seen;
    char buffer[64];
    // MSG_DONTWAIT makes recv fail at once when nothing is there, which ends the loop instead of
    // blocking it.
    for (long n; (n = recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) seen.append(buffer, n);
    EXPECT_EQ(seen, "");
    close(fds[1]);
}

// With neither flag set the modem stays silent and keeps the carrier, so HangUp takes its longest
// way.
TEST_F(CarrierTest, EachAttemptWaitsTheGuardAndTheReplyBound) {
    OpenAt(38400);
    TestModem modem;
    modem.line = &*line;
    pc::AddComponent(&modem);
    std::int64_t start = pc::NowNs();
    HangUp();
    double seconds = double(pc::NowNs() - start) / pc::kNsPerSecond;
    pc::RemoveComponent(&modem);
    // Per attempt: the 2.0 s guard (over 1 s on a whole-second clock), about
    // two seconds of reply wait, then 0.3 s; then the 500 ms pulse.
    EXPECT_GE(seconds, 2 * (1.0 + 1.0) + 0.5);
    // The bounds come to 4.5 s and 12.3 s. The 0.3 s wait is allowed a full second, since
    // WaitSeconds(0.3) can last that long.
    EXPECT_LE(seconds, 2 * (2.0 + 2.8 + 1.0) + 0.7);
}

TEST_F(CarrierTest, DrainGoesOnWhileTheCallerKeepsTyping) {
    OpenAt(38400);
    // Without a carrier no escape is sent, so the time measured is that of the drain.
    line->dcd = false;
    line->Send("k");
    Settle();
    // Each key comes within the drain's 50 ms pause after the one before.
    std::vector<ScriptedLine::Item> typing(5, {Ms(30), "k"});
    line->Script(typing);
    std::int64_t start = pc::NowNs();
    HangUp();
    // At least 150 ms of typing, the 50 ms pause and 100 ms more: 300 ms.
    EXPECT_GE(pc::NowNs() - start, 5 * Ms(30) + Ms(50) + Ms(100));
    EXPECT_EQ(line->Waiting(), 0u);
    EXPECT_FALSE(ComCharReady());
    EXPECT_EQ(line->doorOutput, "");
}

TEST_F(CarrierTest, WaitSecondsCountsWholeClockSecondsAcrossMidnight) {
    struct Case {
        std::int32_t clockStart;
        double seconds;
        double lasts;
    };
    // 86399 is 23:59:59: one second later the clock is back at 0, and the wait of 2.0 ends there.
    // Fractions last until the next whole second, so 0.3 and 0.8 both take 1.0.
    const Case cases[] = {{86399, 2.0, 1.0}, {36000, 2.0, 2.0}, {36000, 0.3, 1.0}, {36000, 0.8, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clockStart);
        Start({}, c.clockStart);
        std::int64_t start = pc::NowNs();
        WaitSeconds(c.seconds);
        double lasted = double(pc::NowNs() - start) / pc::kNsPerSecond;
        EXPECT_GE(lasted, c.lasts);
        EXPECT_LT(lasted, c.lasts + 0.01);
    }
}

TEST_F(CarrierTest, CarrierDetectReadsOnlyTheMsrOfAComPort) {
    struct Case {
        std::uint8_t port;
        std::vector<std::uint16_t> reads;
    };
    // The register is at the port's base plus 6, such as 0x3F8 + 6 = 0x3FE. Numbers outside 1 to 4
    // must touch no port and report no carrier.
    const Case cases[] = {{1, {0x3FE}}, {2, {0x2FE}}, {3, {0x3EE}}, {4, {0x2EE}}, {0, {}}, {5, {}}, {8, {}}, {255, {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.port));
        serialDriver.Settings.PortNumber = c.port;
        spy.log.clear();
        EXPECT_EQ(ComCarrierDetect(), c.port == 1);  // only COM1 has a caller
        std::vector<std::uint16_t> reads;
        for (const BusSpy::Access& a : spy.log) reads.push_back(a.port);
        EXPECT_EQ(reads, c.reads);
    }
}

// At namespace scope because the lambda given to RunProgram captures nothing. It stays false when
// CarrierPresent ends the program instead of returning.
bool returned = false;

TEST_F(CarrierTest, LostCarrierEndsARemoteVisitWithExitCode0) {
    struct Case {
        bool remote, dcd;
        bool returns;
        std::size_t portReads;
    };
    const Case cases[] = {
        {false, false, true, 0},
        {true, true, true, 1},
        {true, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote * 10 + c.dcd);
        Start();
        doorFlags.RemoteActive = c.remote;
        line->dcd = c.dcd;
        DelayMs(1);
        spy.log.clear();
        returned = false;
        // Exit code 3 proves that CarrierPresent came back; 0 means that it ended the program
        // itself.
        int code = pc::RunProgram([] {
            returned = CarrierPresent();
            Halt(3);
        });
        EXPECT_EQ(returned, c.returns);
        EXPECT_EQ(code, c.returns ? 3 : 0);
        EXPECT_EQ(spy.log.size(), c.portReads);
    }
}

}  // namespace
