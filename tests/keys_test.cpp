// Key input from both sides: which key a poll returns, the extended and the
// operator's keys, and emptying both sides before a prompt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/visit.h"
#include "doorio/keys.h"
#include "platform/console.h"
#include "platform/pc/keyboard.h"
#include "serial/comport.h"
#include "tests/support/visit.h"

namespace {

// A local key: a byte, or 0 and a scan code.
struct LocalKey {
    std::uint8_t ascii;
    std::uint8_t scan;
};

// Bytes as the serial interrupt handler leaves them in the receive ring.
void Receive(std::string_view bytes) {
    // Test code stands in for the interrupt handler: store at WriteIndex, step and mask the index,
    // then raise Count. Nothing checks for a full ring, so a test must send fewer bytes than it
    // holds.
    ReceiveRing& ring = serialDriver.Ring;
    for (char c : bytes) {
        ring.Buffer[ring.WriteIndex] = static_cast<std::uint8_t>(c);
        ring.WriteIndex = (ring.WriteIndex + 1) & RingMask;
        ++ring.Count;
    }
}

struct KeysTest : ::testing::Test {
    TestVisit v;
};

TEST_F(KeysTest, PollTakesFromBothSidesAndTheCallerWins) {
    struct Case {
        const char* name;
        std::vector<LocalKey> local;
        const char* received;
        bool remote;
        char result;
        // What KeyPressed() must say after the one poll; receivedLeft is the same for the ring.
        bool localLeft;
        bool receivedLeft;
    };
    // With "56" received, one poll gives '5' and the '6' stays in the ring. With '2' typed and "4"
    // received, the same single poll gives '4' and empties both sides.
    const Case cases[] = {
        {"nothing waiting", {}, "", true, 0, false, false},
        {"a local key", {{'1', 2}}, "", false, '1', false, false},
        {"letters as typed", {{'q', 16}}, "", false, 'q', false, false},
        {"F1 reads whole as nothing", {{0, 59}}, "", false, 0, false, false},
        {"cursor up reads whole as nothing", {{0, 72}}, "", false, 0, false, false},
        {"Shift+F9 in local play does nothing", {{0, 92}}, "", false, 0, false, false},
        {"a received key", {}, "3", true, '3', false, false},
        {"both: the received key wins, the local one is lost", {{'2', 3}}, "4", true, '4', false, false},
        {"one key a poll", {}, "56", true, '5', false, true},
        {"local play never reads the ring", {}, "7", false, 0, false, true},
    };
    for (const Case& c : cases) {
        // A row can leave a key behind, as "56" does, so the state is reset before the next one.
        v.ResetAll();
        doorFlags.RemoteActive = c.remote;
        for (const LocalKey& key : c.local) pc::PushKey(key.ascii, key.scan);
        Receive(c.received);
        EXPECT_EQ(PollKey(), c.result) << c.name;
        EXPECT_EQ(keyInput.LastKey, c.result) << c.name;
        EXPECT_EQ(KeyPressed(), c.localLeft) << c.name;
        EXPECT_EQ(ComCharReady(), c.receivedLeft) << c.name;
    }
}

TEST_F(KeysTest, RemoteGetCharLeavesAnEmptyRingAlone) {
    EXPECT_EQ(RemoteGetChar(), 0);
    // If a read from the empty ring moved ReadIndex, the 'x' stored next in slot 0 would be
    // missed.
    EXPECT_EQ(serialDriver.Ring.ReadIndex, 0);
    Receive("x");
    EXPECT_EQ(RemoteGetChar(), 'x');
    EXPECT_FALSE(ComCharReady());
}

void PollForever() {
    // The loop has no way out, so RunEntry gets its exit code only if something inside PollKey
    // ends the visit.
    for (;;) PollKey();
}

TEST_F(KeysTest, ShiftF1EndsALocalVisitAtOnceWithCode1) {
    v.TypeExtended(84);
    EXPECT_EQ(v.RunEntry(PollForever), 1);
    // A local visit ends without the farewell that a remote caller is sent.
    EXPECT_EQ(v.Row(1), "");
    EXPECT_EQ(v.Row(2), "");
}

TEST_F(KeysTest, ShiftF1TellsARemoteCallerFirst) {
    ScriptedLine line;
    v.wire = [&] { v.ConnectCaller(line); };
    v.TypeExtended(84);
    EXPECT_EQ(v.RunEntry(PollForever), 1);
    // Compared whole, so nothing else may go out on the line before or after the farewell.
    EXPECT_EQ(line.doorOutput, "\r\n\r\nYour Sysop is returning you to TALLOWBY!\r\n");
    EXPECT_TRUE(v.ScreenHas("Your Sysop is returning you to TALLOWBY!"));
}

TEST_F(KeysTest, FlushDropsEverythingTypedAheadOnBothSides) {
    doorFlags.RemoteActive = true;
    pc::PushKey('1', 2);
    pc::PushKey(0, 84);  // an operator key typed ahead does not act
    pc::PushKey(0, 59);
    pc::PushKey('2', 3);
    Receive("345");
    FlushKeys();
    EXPECT_FALSE(KeyPressed());
    EXPECT_FALSE(ComCharReady());
    // Had the 84 survived the flush, this poll would end the visit instead of returning 0.
    EXPECT_EQ(PollKey(), 0);
    // Keys that arrive after the flush still come through.
    pc::PushKey('9', 10);
    EXPECT_EQ(PollKey(), '9');
}

}  // namespace
