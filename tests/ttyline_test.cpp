// A real serial device behind COM1 runs at the rate and frame format that
// the door programs into the UART. The device here is a pseudo-terminal,
// whose termios shows what the line was set to.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/host/lineconfig.h"
#include "platform/host/sysoplog.h"
#include "platform/host/ttyline.h"
#include "platform/pc/comports.h"
#include "platform/pc/iobus.h"
#include "platform/pc/machine.h"
#include "tests/support/linepeer.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;

constexpr tcflag_t kFrameBits = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;

// What a pseudo-terminal shows of a line: its speed and the frame bits it
// keeps (its driver holds CSIZE at CS8 and PARENB clear, whatever is asked).
struct Shown {
    speed_t speed;
    tcflag_t frame;
};

Shown ShownBy(int fd) {
    termios mode{};
    EXPECT_EQ(tcgetattr(fd, &mode), 0);
    return {cfgetospeed(&mode), mode.c_cflag & kFrameBits};
}

void ExpectShown(int fd, speed_t speed, tcflag_t frame) {
    Shown shown = ShownBy(fd);
    EXPECT_EQ(shown.speed, speed);
    EXPECT_EQ(shown.frame, (frame & ~(CSIZE | PARENB)) | CS8) << std::oct << shown.frame;
}

// COM1 on a pseudo-terminal at rate=2400.
struct TtyOnCom1 {
    int master = -1, device = -1;
    std::unique_ptr<pc::Line> line;

    TtyOnCom1() {
        ResetVirtualMachine();
        EXPECT_EQ(openpty(&master, &device, nullptr, nullptr, nullptr), 0);
        line = host::MakeLine(host::ParseLineConfig(std::string("tty:") + ttyname(device) + ",rate=2400", false));
        pc::AttachLine(1, line.get());
    }
    ~TtyOnCom1() {
        pc::AttachLine(1, nullptr);
        line.reset();
        close(device);
        close(master);
    }
};

struct FrameCase {
    int divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t frame;
};
const FrameCase kFrameCases[] = {
    {12, 0x03, B9600, CS8},                              // 8N1
    {3, 0x1A, B38400, CS7 | PARENB},                     // 7E1
    {1, 0x0F, B115200, CS8 | CSTOPB | PARENB | PARODD},  // 8O2
    {384, 0x2A, B300, CS7 | PARENB | PARODD | CMSPAR},   // seven bits, mark parity
    {1047, 0x38, B110, CS5 | PARENB | CMSPAR},           // five bits, space parity
    {2, 0x05, B57600, CS6 | CSTOPB},
    {7, 0x03, B19200, CS8},  // 16457 bit/s: the nearest there is
};

TEST(TtyLine, MapsTheLineControlRegisterToTermios) {
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(int(c.lcr));
        termios mode{};
        mode.c_cflag = CREAD | CLOCAL | kFrameBits;
        host::SetTermiosFrame(mode, c.lcr);
        EXPECT_EQ(mode.c_cflag & kFrameBits, c.frame) << std::oct << mode.c_cflag;
        EXPECT_EQ(mode.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    }
}

TEST(TtyLine, FollowsTheRateAndFrameTheDoorPrograms) {
    TtyOnCom1 tty;
    // The line starts at rate=, and the UART's divisor latch says so.
    ExpectShown(tty.device, B2400, CS8);
    EXPECT_EQ(pc::ComUart(1).Divisor(), 48);
    // A driver that saves the divisor (DLAB set, read, cleared) changes nothing.
    pc::BusWrite(kCom1 + pc::kUartLcr, 0x83);
    pc::BusRead(kCom1 + pc::kUartData);
    pc::BusWrite(kCom1 + pc::kUartLcr, 0x03);
    ExpectShown(tty.device, B2400, CS8);

    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.divisor);
        Shown before = ShownBy(tty.device);
        pc::BusWrite(kCom1 + pc::kUartLcr, 0x80 | c.lcr);
        pc::BusWrite(kCom1 + pc::kUartData, c.divisor & 0xFF);
        pc::BusWrite(kCom1 + pc::kUartIer, c.divisor >> 8);
        // Halfway through programming the line keeps what it had.
        ExpectShown(tty.device, before.speed, before.frame);
        pc::BusWrite(kCom1 + pc::kUartLcr, c.lcr);
        ExpectShown(tty.device, c.speed, c.frame);
    }
    // The frame alone, without the divisor: two stop bits at the same rate.
    pc::BusWrite(kCom1 + pc::kUartLcr, 0x07);
    ExpectShown(tty.device, B19200, CS8 | CSTOPB);
}

TEST(TtyLine, TellsTheSysopWhenTheDeviceCannotRunAtTheDoorsRate) {
    char path[] = "/tmp/tbq-ttylog-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("TBQ_LOG", path, 1);
    host::SetSysopLogStderr(false);
    {
        TtyOnCom1 tty;
        for (int divisor : {6, 7}) {  // 19200 bit/s, then 16457
            pc::BusWrite(kCom1 + pc::kUartLcr, 0x83);
            pc::BusWrite(kCom1 + pc::kUartData, divisor);
            pc::BusWrite(kCom1 + pc::kUartLcr, 0x03);
        }
    }
    unsetenv("TBQ_LOG");
    host::SetSysopLogStderr(true);
    std::ifstream log(path);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    unlink(path);
    EXPECT_EQ(text.find("19200 bit/s"), std::string::npos) << text;
    EXPECT_NE(text.find("16457 bit/s, which the serial device has no speed for: it runs at 19200"), std::string::npos)
        << text;
}

}  // namespace
