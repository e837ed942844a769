// The Hayes modem in front of a caller's socket, driven through its line
// interface as the UART's wiring drives it, on the virtual clock.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/modem.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"

namespace {

constexpr std::int64_t kMs = pc::kNsPerMs;

class ModemTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ResetVirtualMachine();
        modem = std::make_unique<host::Modem>(host::Connection::Socket(peer.door, {}));
        pc::AddComponent(modem.get());
        modem->SetDtr(true);
    }
    void TearDown() override {
        if (modem) pc::RemoveComponent(modem.get());
    }

    void Put(const std::string& bytes, std::int64_t gapNs = 0) {
        for (char c : bytes) {
            modem->PutByte(static_cast<std::uint8_t>(c));
            Elapse(gapNs);
        }
    }
    // From online to command state the way the door does it.
    void Escape() {
        Elapse(1100 * kMs);
        Put("\x01\x01\x01", 20 * kMs);
        Elapse(1100 * kMs);
        ASSERT_EQ(TakeAll(*modem), "0\r");
        ASSERT_FALSE(modem->Online());
    }
    // A command line and the modem's reply to it.
    std::string Command(const std::string& line) {
        Put(line + "\r");
        Elapse(kMs);
        return TakeAll(*modem);
    }

    SocketPeer peer;
    std::unique_ptr<host::Modem> modem;
};

TEST_F(ModemTest, EscapeWithGuardTimesGivesOkAndCommandState) {
    Put("hello");
    Elapse(kMs);
    EXPECT_EQ(peer.Read(), "hello");
    Escape();
    EXPECT_EQ(peer.Read(), "");  // the escape itself never reaches the caller
    EXPECT_TRUE(modem->Dcd());

    // In command state the door's bytes are commands, not data for the caller,
    // and the caller's bytes wait until the modem is back online.
    peer.Write("late key");
    EXPECT_EQ(Command("ATH"), "0\r");
    EXPECT_FALSE(modem->Dcd());
    EXPECT_TRUE(peer.HungUp());
    EXPECT_EQ(peer.Read(), "");
}

// Escape characters that turn out not to be an escape are data for the caller.
TEST_F(ModemTest, AlmostEscapesArePassedOnAsData) {
    struct Case {
        const char* what;
        std::int64_t silenceBeforeMs;
        std::vector<std::int64_t> gapsMs;  // after each escape character
        std::string after;                 // sent right after the last gap
    };
    const Case cases[] = {
        {"too little silence before", 500, {20, 20, 1100}, ""},
        {"too long between the second and third", 1100, {20, 1500, 1100}, ""},
        {"only two", 1100, {20, 1100}, ""},
        {"data right after the third", 1100, {20, 20, 500}, "x"},
        {"a fourth escape character", 1100, {20, 20, 20, 1100}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Elapse(c.silenceBeforeMs * kMs);
        for (std::int64_t gap : c.gapsMs) Put("\x01", gap * kMs);
        Put(c.after);
        Elapse(1100 * kMs);
        EXPECT_EQ(TakeAll(*modem), "");
        EXPECT_TRUE(modem->Online());
        EXPECT_EQ(peer.Read(), std::string(c.gapsMs.size(), '\x01') + c.after);
    }
}

TEST_F(ModemTest, GuardTimesOfExactlyS12Count) {
    Elapse(1000 * kMs);
    Put("\x01\x01", 1000 * kMs);
    Put("\x01", 1000 * kMs);
    EXPECT_EQ(TakeAll(*modem), "0\r");
}

TEST_F(ModemTest, CommandsAndTheirResultCodes) {
    Escape();
    struct Case {
        std::string line;
        const char* reply;
    };
    const Case cases[] = {
        {"AT", "0\r"},
        {"at", "0\r"},
        {"ATX", "4\r"},
        {"ATH1", "4\r"},
        {"ATS12?", "050\r0\r"},
        {"AT S2=5 S2?", "005\r0\r"},
        {"ATZ S2?", "001\r0\r"},
        {"ATS99=1", "4\r"},
        {"ATS2=256", "4\r"},
        {"ATQ\b", "0\r"},  // backspace takes the Q back
        {"noise AT", "0\r"},
        {"hello", ""},  // no AT, no command
        {"", ""},
        {"AT" + std::string(45, ' '), "4\r"},  // longer than the modem's line buffer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Command(c.line), c.reply);
    }
    EXPECT_EQ(peer.Read(), "");
    EXPECT_TRUE(modem->Dcd());
}

TEST_F(ModemTest, AtoGoesBackOnline) {
    peer.Write("k");
    Escape();
    // The caller's key waited in command state; it follows the reply.
    EXPECT_EQ(Command("ATO"), "1\rk");
    EXPECT_TRUE(modem->Online());
    Put("data");
    Elapse(kMs);
    EXPECT_EQ(peer.Read(), "data");
    // Back online, the escape again needs its second of silence first.
    Put("\x01\x01\x01", 20 * kMs);
    Elapse(1100 * kMs);
    EXPECT_EQ(TakeAll(*modem), "");
    EXPECT_EQ(peer.Read(), "\x01\x01\x01");
}

TEST_F(ModemTest, S2Above127TurnsTheEscapeOff) {
    Escape();
    EXPECT_EQ(Command("ATS2=128O"), "1\r");
    Elapse(1100 * kMs);
    Put("\x01\x01\x01", 20 * kMs);
    Put(std::string(3, static_cast<char>(128)), 20 * kMs);
    Elapse(1100 * kMs);
    EXPECT_EQ(TakeAll(*modem), "");
    EXPECT_EQ(peer.Read(), "\x01\x01\x01\x80\x80\x80");
}

TEST_F(ModemTest, DtrDropHangsUp) {
    modem->SetDtr(true);  // no change: nothing happens
    Elapse(kMs);
    EXPECT_TRUE(modem->Dcd());
    modem->SetDtr(false);
    Elapse(kMs);
    EXPECT_FALSE(modem->Dcd());
    EXPECT_TRUE(peer.HungUp());
    EXPECT_EQ(TakeAll(*modem), "");    // nothing unasked for the door to take as a key
    EXPECT_EQ(Command("ATO"), "3\r");  // in command state, without a call
}

TEST_F(ModemTest, CarrierFollowsTheConnection) {
    peer.Write("bye");
    shutdown(peer.caller, SHUT_WR);
    Elapse(kMs);
    // The caller's last bytes come before the carrier drops.
    EXPECT_TRUE(modem->Dcd());
    EXPECT_EQ(TakeAll(*modem), "bye");
    Elapse(kMs);
    EXPECT_FALSE(modem->Dcd());
    EXPECT_FALSE(modem->Online());
}

// The door's farewell, written just before it ends, reaches the caller; the
// connection is closed but not hung up: the BBS takes the caller back.
TEST_F(ModemTest, LastWordsLeaveWhenTheDoorEnds) {
    Put("bye\r\n");
    pc::RemoveComponent(modem.get());
    modem.reset();
    EXPECT_EQ(peer.Read(), "bye\r\n");
}

TEST_F(ModemTest, SighupDropsTheCarrier) {
    Elapse(kMs);
    EXPECT_TRUE(modem->Dcd());
    pc::RequestHangup();
    Elapse(kMs);
    EXPECT_FALSE(modem->Dcd());
    EXPECT_TRUE(peer.HungUp());
}

}  // namespace

namespace {

// The caller sends a megabyte as fast as the socket takes it; the door's UART
// takes bytes only while its RTS is high, a few thousand at a time. What the
// door is not ready for waits in the socket, and every byte arrives in order.
TEST(ModemFlow, RtsHoldsBackAMegabyteBurstWithNothingLost) {
    ResetVirtualMachine();
    SocketPeer peer;
    int doorFd = peer.door;
    host::Modem modem(host::Connection::Socket(peer.door, {.telnet = true}));
    pc::AddComponent(&modem);
    modem.SetDtr(true);

    constexpr std::size_t kBurst = 1 << 20;
    auto pattern = [](std::size_t i) {
        auto byte = static_cast<char>(i * 7 + i / 256);
        return byte == '\r' ? 'r' : byte;  // a CR would swallow a following NUL or LF
    };
    std::string wire;
    for (std::size_t i = 0; i < kBurst; ++i) {
        wire.push_back(pattern(i));
        if (wire.back() == '\xFF') wire.push_back('\xFF');
    }

    std::size_t sent = 0, received = 0, mostAtOnce = 0;
    bool backlogInSocket = false;
    for (int round = 0; received < kBurst && round < 100000; ++round) {
        long n = send(peer.caller, wire.data() + sent, wire.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += static_cast<std::size_t>(n);
        Elapse(pc::kNsPerMs);
        peer.Read();
        bool rts = round % 3 == 2;
        modem.SetRts(rts);
        if (!rts) {
            int queued = 0;
            ioctl(doorFd, FIONREAD, &queued);
            backlogInSocket |= queued > 0;
            continue;
        }
        std::size_t atOnce = 0;
        while (std::optional<std::uint8_t> byte = modem.TakeByte()) {
            ASSERT_EQ(static_cast<char>(*byte), pattern(received)) << "byte " << received;
            ++received;
            ++atOnce;
        }
        mostAtOnce = std::max(mostAtOnce, atOnce);
    }
    EXPECT_EQ(received, kBurst);
    EXPECT_TRUE(backlogInSocket);
    EXPECT_LE(mostAtOnce, host::Connection::kInputCapacity);
    pc::RemoveComponent(&modem);
}

}  // namespace
