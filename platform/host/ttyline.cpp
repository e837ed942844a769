#include "platform/host/ttyline.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "platform/host/sysoplog.h"

namespace host {

namespace {

struct Speed {
    std::uint32_t rate;
    speed_t code;
};
constexpr Speed kSpeeds[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},
                             {150, B150},       {200, B200},       {300, B300},       {600, B600},
                             {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
                             {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
                             {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};

// The termios speed constant for a bit rate (B0 for none).
speed_t SpeedFor(std::uint32_t rate) {
    for (const Speed& s : kSpeeds)
        if (s.rate == rate) return s.code;
    return B0;
}

std::uint32_t RateOf(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.rate;
    return 0;
}

// The standard rate nearest to a UART's (by ratio, as a rate's error is felt).
const Speed& NearestSpeed(double rate) {
    const Speed* best = &kSpeeds[0];
    for (const Speed& s : kSpeeds)
        if (std::abs(std::log(s.rate / rate)) < std::abs(std::log(best->rate / rate))) best = &s;
    return *best;
}

}  // namespace

void SetTermiosFrame(termios& mode, std::uint8_t lcr) {
    static constexpr tcflag_t kSizes[4] = {CS5, CS6, CS7, CS8};
    mode.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    mode.c_cflag |= kSizes[lcr & 0x03];
    if (lcr & 0x04) mode.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
        mode.c_cflag |= PARENB;
        bool even = lcr & 0x10;
        // Stick parity: mark (the bit always 1) when even is clear, space when set.
        if (lcr & 0x20)
            mode.c_cflag |= CMSPAR | (even ? 0 : PARODD);
        else if (!even)
            mode.c_cflag |= PARODD;
    }
}

namespace {

constexpr int kAllInputs = TIOCM_CD | TIOCM_CTS | TIOCM_DSR;

}  // namespace

TtyLine::TtyLine(const std::string& path, std::uint32_t rate, bool utf8) {
    auto fail = [&](const char* what) {
        std::string message = "cannot use the serial device " + path + ": " + what + " (" + std::strerror(errno) +
                              "): give the path of a serial device this user may open, such as /dev/ttyS0";
        throw std::runtime_error(message);
    };
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fail("open");
    if (tcgetattr(fd_, &original_) != 0) {
        close(fd_);
        fail("not a terminal device");
    }
    termios raw = original_;
    cfmakeraw(&raw);
    // The carrier is watched through the modem lines, not by the driver;
    // flow control is the door's own, through RTS and CTS.
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cflag &= ~CRTSCTS;
    SetTermiosFrame(raw, 0x03);
    speed_t speed = SpeedFor(rate);
    if (rate != 0 && speed == B0) {
        close(fd_);
        errno = EINVAL;
        fail("unsupported bit rate");
    }
    if (rate != 0) cfsetspeed(&raw, speed);
    if (tcsetattr(fd_, TCSANOW, &raw) != 0 || tcgetattr(fd_, &mode_) != 0) {
        close(fd_);
        fail("set line modes");
    }
    int copy = fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        tcsetattr(fd_, TCSANOW, &original_);
        close(fd_);
        fail("dup");
    }
    connection_ = Connection::Device(copy, StreamCoding{false, utf8});
    ReadLines();
}

TtyLine::~TtyLine() {
    connection_.reset();
    tcsetattr(fd_, TCSANOW, &original_);
    close(fd_);
}

int TtyLine::StartingDivisor() const {
    std::uint32_t rate = RateOf(cfgetospeed(&mode_));
    if (rate == 0) return 0;
    return std::clamp<int>(static_cast<int>(std::lround(115200.0 / rate)), 1, 0xFFFF);
}

void TtyLine::SetLineFormat(int divisor, std::uint8_t lcr) {
    double rate = 115200.0 / divisor;
    const Speed& speed = NearestSpeed(rate);
    // Within 1% is the rate itself (divisor 1047 is the PC's 110 bit/s);
    // further off, the device cannot follow and the sysop should know.
    if (divisor != divisor_ && std::abs(speed.rate - rate) > rate / 100)
        LogForSysop("the door set its COM port to " + std::to_string(std::lround(rate)) +
                    " bit/s, which the serial device has no speed for: it runs at " + std::to_string(speed.rate));
    divisor_ = divisor;
    termios mode = mode_;
    cfsetspeed(&mode, speed.code);
    SetTermiosFrame(mode, lcr);
    // What the door sent before the change leaves first; TCSANOW does not
    // wait for the device to drain, so the loop never stalls here.
    connection_->Flush();
    // A device takes what it can of a change and refuses (EINVAL) only one
    // it can take none of; what it keeps is read back, so that the next
    // change starts from the device's own state.
    if (tcsetattr(fd_, TCSANOW, &mode) != 0 && errno != EINVAL)
        LogForSysop(std::string("cannot set the serial device's line format: ") + std::strerror(errno));
    tcgetattr(fd_, &mode_);
}

void TtyLine::Advance(std::int64_t nowNs) {
    connection_->Advance();
    if (nowNs - linesReadNs_ >= kLinesIntervalNs) {
        linesReadNs_ = nowNs;
        ReadLines();
    }
}

std::int64_t TtyLine::NextEventNs() const { return hasModemLines_ ? linesReadNs_ + kLinesIntervalNs : pc::kNever; }

void TtyLine::ReadLines() {
    if (!hasModemLines_) return;
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) {
        hasModemLines_ = false;
        lines = kAllInputs;
    }
    lines_ = lines;
}

void TtyLine::SetLine(int bit, bool on) {
    if (hasModemLines_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace host
