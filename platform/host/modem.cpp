/*
 * Stands between the door and the caller's connection and sends each byte from the door one of two
 * ways: online it goes to the caller, in command state it builds an AT line. Answers queue in
 * replies_ and are read ahead of the caller's data. Escape characters are held back until time or
 * the next byte decides what they were, so Advance must be called as time passes, and NextEventNs
 * tells when it next matters.
 */
#include "platform/host/modem.h"

#include <cctype>
#include <cstdio>

#include "platform/pc/machine.h"

namespace host {

namespace {

// A command line longer than this is an error, as in a modem's line buffer.
constexpr std::size_t kMaxCommand = 40;
constexpr std::int64_t kNsPerFiftieth = 20 * pc::kNsPerMs;

// The registers this modem uses, and the profile it starts with.
constexpr int kEscapeRegister = 2, kReturnRegister = 3, kBackspaceRegister = 5, kGuardRegister = 12;

}  // namespace

Modem::Modem(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)),
      online_(connection_->Connected()),
      carrier_(online_),
      lastDataNs_(pc::NowNs()) {
    ResetRegisters();
}

void Modem::ResetRegisters() {
    registers_.fill(0);
    registers_[kEscapeRegister] = 1;  // Ctrl-A, the door's escape
    registers_[kReturnRegister] = '\r';
    registers_[4] = '\n';
    registers_[kBackspaceRegister] = '\b';
    registers_[kGuardRegister] = 50;  // one second
}

// The default of 50 gives 50 times 20 ms, which is one second.
std::int64_t Modem::GuardNs() const { return registers_[kGuardRegister] * kNsPerFiftieth; }

void Modem::SetDtr(bool on) {
    // Only a drop from on to off hangs up; dtr_ starts as false, so a first SetDtr(false) leaves
    // the caller connected.
    if (dtr_ && !on && connection_->Connected()) Hangup();
    dtr_ = on;
}

std::optional<std::uint8_t> Modem::TakeByte() {
    if (replyHead_ < replies_.size()) {
        auto byte = static_cast<std::uint8_t>(replies_[replyHead_++]);
        if (replyHead_ == replies_.size()) {
            replies_.clear();
            replyHead_ = 0;
        }
        return byte;
    }
    // In command state the caller's bytes are left in the connection until the modem is online
    // again.
    if (!online_) return std::nullopt;
    return connection_->TakeByte();
}

void Modem::PutByte(std::uint8_t byte) {
    std::int64_t now = pc::NowNs();
    // Must come before the test of online_: if the guard time has run out since the third escape
    // character, this byte is already the first of a command.
    CheckEscape(now);
    if (online_)
        OnlineByte(byte, now);
    else
        CommandByte(byte);
}

void Modem::Advance(std::int64_t nowNs) {
    connection_->Advance();
    CheckEscape(nowNs);
    bool carrier = connection_->Connected();
    if (carrier != carrier_) {
        // A caller answered puts the modem online; a lost one leaves it in command state.
        carrier_ = carrier;
        online_ = carrier;
        // Characters still held back belong to the old call and are dropped, not sent to the next
        // caller.
        escapes_ = 0;
        lastDataNs_ = nowNs;
    }
}

std::int64_t Modem::NextEventNs() const {
    if (escapes_ == 0) return pc::kNever;
    // After the third, the escape counts once the guard time is over; before
    // it, the held characters become data once it is exceeded.
    return lastEscapeNs_ + GuardNs() + (escapes_ < 3 ? 1 : 0);
}

void Modem::BeforeWait(std::int64_t) { connection_->Flush(); }

// The third escape character counts at exactly the guard time, while one or two are released only
// once it is exceeded. NextEventNs adds its one nanosecond for that difference.
void Modem::CheckEscape(std::int64_t nowNs) {
    if (escapes_ == 0) return;
    std::int64_t quiet = nowNs - lastEscapeNs_;
    if (escapes_ == 3 && quiet >= GuardNs()) {
        escapes_ = 0;
        online_ = false;
        // Drops a command left half typed when the modem last went online.
        command_.clear();
        Reply(std::string{kOk, '\r'});
    } else if (escapes_ < 3 && quiet > GuardNs()) {
        ReleaseEscapes();
    }
}

void Modem::ReleaseEscapes() {
    for (; escapes_ > 0; --escapes_) connection_->Send(registers_[kEscapeRegister]);
}

void Modem::OnlineByte(std::uint8_t byte, std::int64_t nowNs) {
    bool escape = EscapeEnabled() && byte == registers_[kEscapeRegister];
    // Needs lastDataNs_ from before this byte, so it is worked out ahead of the update below. The
    // next test needs no time limit, since PutByte's call of CheckEscape has already released
    // characters held too long.
    bool opens = escapes_ == 0 && nowNs - lastDataNs_ >= GuardNs();
    bool continues = escapes_ > 0 && escapes_ < 3;
    lastDataNs_ = nowNs;
    if (escape && (opens || continues)) {
        ++escapes_;
        lastEscapeNs_ = nowNs;
        return;
    }
    // Held characters go out first to keep the door's order. A fourth escape character neither
    // opens nor continues, so all four reach the caller as data.
    ReleaseEscapes();
    connection_->Send(byte);
}

void Modem::CommandByte(std::uint8_t byte) {
    if (byte == registers_[kReturnRegister]) {
        std::string line;
        // Empties command_ before the line runs, so the next command starts afresh whatever this
        // one returns.
        line.swap(command_);
        Execute(line);
    } else if (byte == registers_[kBackspaceRegister]) {
        if (!command_.empty()) command_.pop_back();
    } else if (byte >= ' ' && command_.size() <= kMaxCommand) {
        // The buffer may grow to 41 characters, one over the limit, which is how Execute can tell
        // that a line was too long.
        command_.push_back(static_cast<char>(byte));
    }
}

void Modem::Execute(const std::string& line) {
    // What comes before "AT" is noise on the line, and a line without it no command.
    std::size_t at = 0;
    while (at + 1 < line.size() && !(std::toupper(line[at]) == 'A' && std::toupper(line[at + 1]) == 'T')) ++at;
    if (at + 1 >= line.size()) return;
    const std::string error{kError, '\r'};
    if (line.size() > kMaxCommand) return Reply(error);

    std::size_t i = at + 2;
    // Reads digits from i onwards and stops once the value passes 255, so a long number cannot
    // overflow: "99999" stops at 999. Without digits it gives false and 0, which makes "H" the
    // same as "H0".
    auto number = [&](unsigned& value) {
        value = 0;
        std::size_t start = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && value <= 255)
            value = value * 10 + (line[i++] - '0');
        return i > start;
    };
    std::string information;
    // Commands take effect one by one from the left, and an error does not undo those before it:
    // "ATS12=20X" sets S12 to 20 and then answers "4".
    while (i < line.size()) {
        char command = static_cast<char>(std::toupper(line[i++]));
        unsigned value = 0;
        unsigned reg = 0;
        switch (command) {
            case ' ':
                break;
            case 'H':
                number(value);
                if (value != 0) return Reply(error);
                Hangup();
                break;
            case 'O':
                number(value);
                if (value != 0) return Reply(error);
                if (!connection_->Connected()) return Reply(std::string{kNoCarrier, '\r'});
                online_ = true;
                // The silence before an escape is counted afresh from going online.
                lastDataNs_ = pc::NowNs();
                // O ends the line; commands after it are not run.
                return Reply(information + std::string{kConnect, '\r'});
            case 'Z':
                number(value);
                ResetRegisters();
                break;
            case 'S':
                // Registers 0 to 31 exist, and "=" or "?" has to follow the number.
                if (!number(reg) || reg >= registers_.size() || i >= line.size()) return Reply(error);
                if (line[i] == '=') {
                    ++i;
                    number(value);
                    if (value > 255) return Reply(error);
                    registers_[reg] = static_cast<std::uint8_t>(value);
                } else if (line[i] == '?') {
                    ++i;
                    char text[8];
                    // With S12 at 50, "ATS12?" answers "050" CR and then "0" CR.
                    std::snprintf(text, sizeof text, "%03u\r", registers_[reg]);
                    information += text;
                } else {
                    return Reply(error);
                }
                break;
            default:
                return Reply(error);
        }
    }
    Reply(information + std::string{kOk, '\r'});
}

void Modem::Reply(const std::string& text) { replies_ += text; }

void Modem::Hangup() {
    connection_->Hangup();
    online_ = false;
    // Cleared here so that Advance sees no change for a hang-up the modem made itself, but does
    // see the next caller.
    carrier_ = false;
    escapes_ = 0;
}

}  // namespace host
