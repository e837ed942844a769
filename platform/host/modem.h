// A Hayes modem between the COM port and the caller's connection, set up
// the way the BBS leaves it for the door: numeric result codes, no echo of
// commands, DTR drop hangs up (&D2), and Ctrl-A as the escape character.
//
// Online, the door's bytes go to the caller. The escape to command state is
// three escape characters (S2) with the guard time (S12, in fiftieths of a
// second) of silence before and after them and no more than the guard time
// between them; the modem then answers "0" CR. Escape characters that turn
// out not to be an escape are passed on to the caller. S2 above 127 turns
// the escape off. In command state the modem takes AT command lines ended
// by CR: H hangs up, O goes back online, Z restores the registers, Sn=v and
// Sn? set and show a register.
//
// The modem reports nothing unasked: a door reads every byte as a key, and
// a "3" for a lost carrier would count as an answer.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host/connection.h"
#include "platform/pc/line.h"

namespace host {

class Modem final : public pc::Line {
   public:
    explicit Modem(std::unique_ptr<Connection> connection);

    bool Dcd() const override { return connection_->Connected(); }
    bool Cts() const override { return !online_ || connection_->CanSend(); }
    bool Dsr() const override { return true; }
    bool Ri() const override { return false; }
    void SetDtr(bool on) override;
    void SetRts(bool) override {}
    std::optional<std::uint8_t> TakeByte() override;
    void PutByte(std::uint8_t byte) override;

    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override;
    void AddPollFds(std::vector<pollfd>& fds) override { connection_->AddPollFds(fds); }
    void ServicePollFds(const pollfd* fds) override { connection_->ServicePollFds(fds); }
    void BeforeWait(std::int64_t nowNs) override;

    bool Online() const { return online_; }

   private:
    // Result codes, in their numeric form.
    static constexpr char kOk = '0', kConnect = '1', kNoCarrier = '3', kError = '4';

    std::int64_t GuardNs() const;
    bool EscapeEnabled() const { return registers_[2] <= 127; }
    void CheckEscape(std::int64_t nowNs);
    void ReleaseEscapes();
    void OnlineByte(std::uint8_t byte, std::int64_t nowNs);
    void CommandByte(std::uint8_t byte);
    void Execute(const std::string& line);
    void Reply(const std::string& text);
    void ResetRegisters();
    void Hangup();

    std::unique_ptr<Connection> connection_;
    std::array<std::uint8_t, 32> registers_{};
    bool online_ = false;
    bool carrier_ = false;  // the connection as last seen: a new caller puts the modem online
    bool dtr_ = false;
    // The escape in progress: how many escape characters are held back, the
    // time of the last one, and of the door's last byte before them.
    int escapes_ = 0;
    std::int64_t lastEscapeNs_ = 0;
    std::int64_t lastDataNs_ = INT64_MIN / 2;
    std::string command_;
    std::string replies_;
    std::size_t replyHead_ = 0;
};

}  // namespace host
