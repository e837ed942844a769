// Each device of the virtual PC counts the changes of its own state: the
// machine sleeps when a run of pumps finds the sum unchanged, so a device
// that forgot to count would let it sleep while the program had work, and
// one that counted a poll that found nothing would never let it sleep.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/comwiring.h"
#include "platform/console.h"
#include "platform/pc/comports.h"
#include "platform/pc/keyboard.h"
#include "platform/pc/machine.h"
#include "platform/portio.h"
#include "tests/support/scripted_line.h"
#include "tests/support/visit.h"

namespace {

// Runs port, DOS and console calls against the emulated machine and watches its change counters,
// per device and summed. The first test walks a table of changes: reset, set the case up, note
// both counts, act, and expect both to have grown. The second makes each poll twice and expects
// the sum to stand still over the second call. Both tables share one fixture, whose ResetAll comes
// before each case.
constexpr std::uint16_t kCom1 = kComWiring[0].base;
constexpr std::uint16_t kMasterMask = 0x21;

// Ends COM1's interrupt: the IIR read clears THRE, then the 8259's EOI.
void Com1Handler() {
    PortIn(kCom1 + 2);
    PortOut(0x20, 0x20);
}

// Plain functions rather than values, so the table can hold their addresses and read a count at
// two moments, before and after the act.
std::uint64_t Cpu() { return pc::machine.cpu.changes; }
std::uint64_t Pics() { return pc::machine.pics.changes; }
std::uint64_t ComPorts() { return pc::machine.comPorts.changes; }
std::uint64_t Keyboard() { return pc::machine.keyboard.changes; }
std::uint64_t Screen() { return pc::machine.screen.changes; }
std::uint64_t DosFiles() { return pc::machine.dosFiles.changes; }

struct DeviceChanges : ::testing::Test {
    TestVisit v;  // a fresh machine in a directory of its own
    // Cases that need a line hand the machine this object's address, so it must outlive their
    // pumps; it is refilled in place between cases and its address stays the same.
    ScriptedLine line;
    std::uint16_t handle = 0;
};

TEST_F(DeviceChanges, EachDeviceCountsEachChangeOfItsState) {
    struct Case {
        const char* change;
        std::uint64_t (*count)();
        // Captureless lambdas convert to these pointers; whatever a case needs to keep, such as a
        // file handle, travels through the fixture passed in.
        void (*setUp)(DeviceChanges&);
        void (*act)(DeviceChanges&);
    };
    const Case cases[] = {
        {"the interrupt flag cleared", Cpu, [](DeviceChanges&) {}, [](DeviceChanges&) { DisableInterrupts(); }},
        {"the interrupt flag set", Cpu, [](DeviceChanges&) { DisableInterrupts(); },
         [](DeviceChanges&) { EnableInterrupts(); }},
        {"a vector set", Cpu, [](DeviceChanges&) {},
         [](DeviceChanges&) { SetVector(kComWiring[0].vector, HandlerAddress(Com1Handler)); }},
        {"an interrupt taken", Cpu,
         [](DeviceChanges&) {
             // The vector goes in before the mask is opened, so the interrupt has its handler by
             // the time it can be delivered.
             SetVector(kComWiring[0].vector, HandlerAddress(Com1Handler));
             // A set mask bit blocks its line. With IRQ 4, the usual one for COM1, ~(1 << 4)
             // clears bit 4 and keeps the other seven as read.
             PortOut(kMasterMask, PortIn(kMasterMask) & ~(1 << kComWiring[0].irq));
             PortOut(kCom1 + 1, 0x02);  // IER: THRE, which is empty
             PortOut(kCom1 + 4, 0x08);  // MCR: OUT2 passes the interrupt on
         },
         [](DeviceChanges&) { pc::Pump(); }},
        {"an 8259's mask written", Pics, [](DeviceChanges&) {}, [](DeviceChanges&) { PortOut(kMasterMask, 0xFF); }},
        {"an end of interrupt", Pics, [](DeviceChanges&) {}, [](DeviceChanges&) { PortOut(0x20, 0x20); }},
        {"a UART register written", ComPorts, [](DeviceChanges&) {}, [](DeviceChanges&) { PortOut(kCom1 + 7, 0x55); }},
        {"a UART read that finds a new value", ComPorts, [](DeviceChanges&) { PortOut(kCom1 + 7, 0x55); },
         [](DeviceChanges&) { PortIn(kCom1 + 7); }},
        {"a byte moved from the line into the UART", ComPorts,
         [](DeviceChanges& t) {
             pc::AttachLine(1, &t.line);
             PortOut(kCom1 + 4, 0x02);  // RTS: the UART takes bytes
             // Whatever attaching and raising RTS bring about is pumped through here, before the
             // counts are noted, so the byte sent next is left for the act.
             pc::Pump();
             t.line.Send("x");
         },
         [](DeviceChanges&) { pc::Pump(); }},
        {"a byte moved from the UART onto the line", ComPorts,
         [](DeviceChanges& t) {
             pc::AttachLine(1, &t.line);
             // Not pumped here: the byte waits in the UART, and the act's pump is what carries it
             // out.
             PortOut(kCom1, 'x');
         },
         [](DeviceChanges&) { pc::Pump(); }},
        {"the line's carrier gone", ComPorts,
         [](DeviceChanges& t) {
             pc::AttachLine(1, &t.line);
             pc::Pump();
         },
         [](DeviceChanges& t) {
             t.line.dcd = false;
             pc::Pump();
         }},
        {"a key typed", Keyboard, [](DeviceChanges&) {}, [](DeviceChanges&) { pc::PushKey('a', 0x1E); }},
        {"a key taken", Keyboard, [](DeviceChanges&) { pc::PushKey('a', 0x1E); }, [](DeviceChanges&) { ReadKey(); }},
        {"a character written", Screen, [](DeviceChanges&) {}, [](DeviceChanges&) { ConWrite("x"); }},
        {"a character from DOS", Screen, [](DeviceChanges&) {}, [](DeviceChanges&) { DosDisplayChar('x'); }},
        {"the window set", Screen, [](DeviceChanges&) {}, [](DeviceChanges&) { ConWindow(1, 1, 80, 24); }},
        {"the cursor moved", Screen, [](DeviceChanges&) {}, [](DeviceChanges&) { ConGotoXY(5, 5); }},
        {"the window cleared", Screen, [](DeviceChanges&) {}, [](DeviceChanges&) { ConClearWindow(); }},
        {"a file created", DosFiles, [](DeviceChanges&) {},
         [](DeviceChanges& t) { t.handle = DosCreate("NEW.TXT", 0).value; }},
        {"a file written", DosFiles, [](DeviceChanges& t) { t.handle = DosCreate("NEW.TXT", 0).value; },
         [](DeviceChanges& t) { DosWrite(t.handle, "x", 1); }},
        {"a file closed", DosFiles, [](DeviceChanges& t) { t.handle = DosCreate("NEW.TXT", 0).value; },
         [](DeviceChanges& t) { DosClose(t.handle); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        v.ResetAll();
        line = ScriptedLine{};
        c.setUp(*this);
        // Noted after setUp, whose own changes would otherwise satisfy the checks without the act.
        std::uint64_t own = c.count();
        std::uint64_t all = pc::machine.DeviceChanges();
        c.act(*this);
        EXPECT_GT(c.count(), own);
        // A counter that grows but is left out of the machine's sum can pass the check above and
        // fail here.
        EXPECT_GT(pc::machine.DeviceChanges(), all);
    }
    v.ResetAll();
}

TEST_F(DeviceChanges, APollThatFindsNothingNewCountsNothing) {
    struct Case {
        const char* poll;
        void (*call)();
    };
    const Case cases[] = {
        {"a key test with no key", [] { KeyPressed(); }},
        {"the line status read again", [] { PortIn(kCom1 + 5); }},
        {"the 8259's mask read", [] { PortIn(kMasterMask); }},
        {"the clock read", [] { DosGetTime(); }},
        {"a vector read", [] { GetVector(kComWiring[0].vector); }},
        {"the cursor asked for", [] { ConWhereX(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poll);
        v.ResetAll();
        // The first call may rightly count, since it can find a value not read before; only its
        // repeat must find nothing new.
        c.call();
        std::uint64_t all = pc::machine.DeviceChanges();
        c.call();
        EXPECT_EQ(pc::machine.DeviceChanges(), all);
    }
}

}  // namespace
