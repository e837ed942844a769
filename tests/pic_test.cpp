// The 8259 pair at its ports, as the BIOS leaves it and as a driver uses it.
#include "platform/pc/pic.h"

#include <gtest/gtest.h>

#include "platform/pc/iobus.h"
#include "platform/pc/machine.h"

namespace {

using pc::BusRead;
using pc::BusWrite;

// Drives the 8259 pair through its ports and request lines and checks which vector comes out.
// SetIrq raises or drops a line, Take acknowledges the request to be served next and so puts it in
// service, and an EOI written to the even port lets waiting lines through again. The reference
// names the one global machine, which the fixture resets before each test, so a test starts from
// the masks and vector bases the BIOS leaves.
pc::PicPair& pics = pc::machine.pics;

struct Pic : ::testing::Test {
    void SetUp() override { pc::Reset(pc::Settings{}); }

    // 0x0A written to the even port selects the request register for reading, 0x0B the in-service
    // register. The choice stays until the next such write, so both helpers write it each time.
    static std::uint8_t ReadIrr(std::uint16_t even) {
        BusWrite(even, 0x0A);
        return BusRead(even);
    }
    static std::uint8_t ReadIsr(std::uint16_t even) {
        BusWrite(even, 0x0B);
        return BusRead(even);
    }
    // The vector the processor would be given now, or -1.
    static int Take() { return pics.InterruptRequested() ? pics.Acknowledge() : -1; }
};

TEST_F(Pic, BiosLeavesBasesAndMasks) {
    EXPECT_EQ(BusRead(0x21), 0xB8);
    EXPECT_EQ(BusRead(0xA1), 0x9F);
    pics.SetIrq(1, true);
    pics.SetIrq(14, true);
    pics.SetIrq(4, true);
    EXPECT_EQ(Take(), 0x09);
    EXPECT_EQ(Take(), -1) << "the slave's line 14 ranks below master line 1, which is in service";
    BusWrite(0x20, 0x20);
    EXPECT_EQ(Take(), 0x76);
    // A slave interrupt is in service in both chips, so both need an EOI.
    BusWrite(0xA0, 0x20);
    BusWrite(0x20, 0x20);
    EXPECT_EQ(Take(), -1) << "line 4 is masked";
    EXPECT_EQ(ReadIrr(0x20) & 0x10, 0x10) << "but its request is latched";
    BusWrite(0x21, 0xB8 & ~0x10);
    EXPECT_EQ(Take(), 0x0C);
    EXPECT_EQ(ReadIsr(0x20), 0x10);
}

TEST_F(Pic, RequestsAreEdgeTriggered) {
    BusWrite(0x21, 0x00);
    pics.SetIrq(4, true);
    EXPECT_EQ(Take(), 0x0C);
    BusWrite(0x20, 0x20);
    pics.SetIrq(4, true);  // the device goes on driving it
    EXPECT_EQ(Take(), -1) << "still high after the EOI: no new edge";
    pics.SetIrq(4, false);
    pics.SetIrq(4, true);
    EXPECT_EQ(Take(), 0x0C) << "a new edge";
    pics.SetIrq(4, false);
    pics.SetIrq(4, true);
    EXPECT_EQ(Take(), -1) << "an edge during service waits";
    BusWrite(0x20, 0x20);
    EXPECT_EQ(Take(), 0x0C) << "for the EOI";
    BusWrite(0x20, 0x20);
    pics.SetIrq(4, false);
    pics.SetIrq(4, true);
    pics.SetIrq(4, false);
    EXPECT_EQ(Take(), -1) << "a request that went away before the acknowledge";
}

TEST_F(Pic, FixedPrioritiesAndNonSpecificEoi) {
    BusWrite(0x21, 0x00);
    pics.SetIrq(4, true);
    pics.SetIrq(3, true);
    EXPECT_EQ(Take(), 0x0B);
    EXPECT_EQ(Take(), -1) << "line 4 waits while line 3 is in service";
    pics.SetIrq(1, true);
    EXPECT_EQ(Take(), 0x09) << "a higher line is passed";
    EXPECT_EQ(ReadIsr(0x20), 0x0A);
    BusWrite(0x20, 0x20);
    EXPECT_EQ(ReadIsr(0x20), 0x08) << "the EOI ends the highest in service";
    EXPECT_EQ(Take(), -1);
    BusWrite(0x20, 0x63);  // specific EOI for line 3
    EXPECT_EQ(ReadIsr(0x20), 0x00);
    EXPECT_EQ(Take(), 0x0C);
    EXPECT_EQ(ReadIrr(0x20), 0x00) << "lines 1, 3 and 4 stay high; their requests were taken";
    EXPECT_EQ(ReadIsr(0x20), 0x10);
    EXPECT_EQ(BusRead(0x20), 0x10) << "OCW3's choice holds for later reads";
}

TEST_F(Pic, SlaveCascadesOnMasterLineTwo) {
    BusWrite(0xA1, 0x00);
    pics.SetIrq(10, true);
    EXPECT_EQ(Take(), 0x72);
    EXPECT_EQ(ReadIsr(0x20), 0x04);
    EXPECT_EQ(ReadIsr(0xA0), 0x04);
    pics.SetIrq(9, true);
    EXPECT_EQ(Take(), -1) << "the master's line 2 is in service";
    BusWrite(0xA0, 0x20);
    EXPECT_EQ(Take(), -1) << "until the master has its EOI too";
    BusWrite(0x20, 0x20);
    EXPECT_EQ(Take(), 0x71);
    BusWrite(0xA0, 0x20);
    BusWrite(0x20, 0x20);
    BusWrite(0xA1, 0xFF);
    pics.SetIrq(11, true);
    EXPECT_EQ(Take(), -1) << "a masked slave line does not reach the master";
}

TEST_F(Pic, InitialisationWordsMoveTheVectorsAndResetTheEdges) {
    pics.SetIrq(3, true);
    BusWrite(0x20, 0x11);
    BusWrite(0x21, 0x50);
    BusWrite(0x21, 0x04);
    BusWrite(0x21, 0x01);
    EXPECT_EQ(BusRead(0x21), 0x00) << "ICW1 clears the mask";
    EXPECT_EQ(Take(), -1) << "a line already high needs a new edge";
    pics.SetIrq(4, true);
    EXPECT_EQ(Take(), 0x54);
    BusWrite(0x21, 0xEF);  // after the ICWs the odd port is the mask again
    EXPECT_EQ(BusRead(0x21), 0xEF);
}

}  // namespace
