// A real serial device as the far side of a COM port, without a modem model:
// the device's own DCD, CTS, DSR and RI are the UART's inputs, and the UART's
// DTR and RTS are set on the device. The modem lines raise no poll events,
// so they are read every few milliseconds. A device without modem lines (a
// pseudo-terminal, say) counts as a cable with every input on.
//
// The device runs at the bit rate and frame format that the door programs
// into the UART (the divisor latch and the LCR), as the line of a serial card
// would: the rate given when the line is made is only where it starts.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/connection.h"
#include "platform/pc/line.h"

namespace host {

// Word length, stop bits and parity of a UART's LCR in termios's terms.
void SetTermiosFrame(termios& mode, std::uint8_t lcr);

class TtyLine final : public pc::Line {
   public:
    // rate 0 starts at the device's own bit rate; the frame starts as eight
    // data bits, no parity, one stop bit. Throws std::runtime_error.
    TtyLine(const std::string& path, std::uint32_t rate, bool utf8);
    ~TtyLine() override;

    bool Dcd() const override { return connection_->Connected() && (lines_ & TIOCM_CD); }
    bool Cts() const override { return (lines_ & TIOCM_CTS) && connection_->CanSend(); }
    bool Dsr() const override { return lines_ & TIOCM_DSR; }
    bool Ri() const override { return lines_ & TIOCM_RI; }
    void SetDtr(bool on) override { SetLine(TIOCM_DTR, on); }
    void SetRts(bool on) override { SetLine(TIOCM_RTS, on); }
    std::optional<std::uint8_t> TakeByte() override { return connection_->TakeByte(); }
    void PutByte(std::uint8_t byte) override { connection_->Send(byte); }

    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    void AddPollFds(std::vector<pollfd>& fds) override { connection_->AddPollFds(fds); }
    void ServicePollFds(const pollfd* fds) override { connection_->ServicePollFds(fds); }
    void BeforeWait(std::int64_t) override { connection_->Flush(); }

    int StartingDivisor() const override;
    void SetLineFormat(int divisor, std::uint8_t lcr) override;

   private:
    static constexpr std::int64_t kLinesIntervalNs = 10 * pc::kNsPerMs;

    void ReadLines();
    void SetLine(int bit, bool on);

    int fd_;
    termios original_{};
    termios mode_{};   // as the device has it
    int divisor_ = 0;  // as the door last set it
    bool hasModemLines_ = true;
    int lines_ = 0;
    std::int64_t linesReadNs_ = 0;
    std::unique_ptr<Connection> connection_;
};

}  // namespace host
