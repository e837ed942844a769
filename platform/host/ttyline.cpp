#include "platform/host/ttyline.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace host {

namespace {

// The termios speed constant for a bit rate.
speed_t SpeedFor(std::uint32_t rate) {
    switch (rate) {
        case 300: return B300;
        case 1200: return B1200;
        case 2400: return B2400;
        case 4800: return B4800;
        case 9600: return B9600;
        case 19200: return B19200;
        case 38400: return B38400;
        case 57600: return B57600;
        case 115200: return B115200;
        case 230400: return B230400;
        case 460800: return B460800;
        case 921600: return B921600;
        default: return B0;
    }
}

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
    speed_t speed = SpeedFor(rate);
    if (rate != 0 && speed == B0) {
        close(fd_);
        errno = EINVAL;
        fail("unsupported bit rate");
    }
    if (rate != 0) cfsetspeed(&raw, speed);
    if (tcsetattr(fd_, TCSANOW, &raw) != 0) {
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

void TtyLine::Advance(std::int64_t nowNs) {
    connection_->Advance();
    if (nowNs - linesReadNs_ >= kLinesIntervalNs) {
        linesReadNs_ = nowNs;
        ReadLines();
    }
}

std::int64_t TtyLine::NextEventNs() const {
    return hasModemLines_ ? linesReadNs_ + kLinesIntervalNs : pc::kNever;
}

void TtyLine::ReadLines() {
    if (!hasModemLines_) return;
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) {
        hasModemLines_ = false;
        lines = kAllInputs;
    }
    if (lines != lines_) pc::NoteActivity();
    lines_ = lines;
}

void TtyLine::SetLine(int bit, bool on) {
    if (hasModemLines_) ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit);
}

}  // namespace host
