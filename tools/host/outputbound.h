// The bound on what the host holds for one caller and the caller has not
// yet taken. A caller who sends keys and never reads would otherwise make
// the host keep every menu and bulletin those keys asked for. While a
// caller's pending output is at the bound the host reads no more of that
// caller's input (the bytes wait in the socket, and the caller's own
// sending stalls, as flow control does in the door), and a caller who stays
// at the bound past the time limit is let go. Every front end that queues
// output for a caller (the telnet line, the web connection) keeps the same
// bound.
#pragma once

#include <chrono>
#include <cstddef>

inline constexpr std::size_t kMaxPendingOutput = 32 * 1024;
inline constexpr std::chrono::seconds kMaxTimeAtBound{60};

class OutputBound {
   public:
    using Clock = std::chrono::steady_clock;

    // After bytes were queued or sent: how many are still pending.
    void Note(std::size_t pending, Clock::time_point now) {
        if (pending < kMaxPendingOutput) {
            full_ = false;
        } else if (!full_) {
            full_ = true;
            fullSince_ = now;
        }
    }
    // Stop taking input from the caller.
    bool Full() const { return full_; }
    // When a caller still at the bound is to be let go.
    Clock::time_point Deadline() const { return fullSince_ + kMaxTimeAtBound; }
    bool Expired(Clock::time_point now) const { return full_ && now >= Deadline(); }

   private:
    bool full_ = false;
    Clock::time_point fullSince_{};
};
