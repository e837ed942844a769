// The terminal sequences in what someone types, told from keys, so that a
// prompt takes the keys and skips the sequences whole: ESC [ ... (arrow and
// function keys, up to the final byte), ESC O x, the strings ESC ] (OSC),
// ESC P (DCS), ESC X, ESC ^ and ESC _ up to BEL or ESC \, and ESC with one
// more byte. An ESC that no byte follows within kEscapeGap is the Esc key
// alone, skipped too, and a control byte (Enter, say) is never part of a
// sequence.
#pragma once

#include <chrono>

inline constexpr std::chrono::milliseconds kEscapeGap{300};

class KeySequences {
   public:
    using Clock = std::chrono::steady_clock;

    // True for a byte that belongs to a sequence (the ESC that begins one
    // included); false for a key, and when it came.
    bool Skips(unsigned char key, Clock::time_point at);

   private:
    enum class Escape { None, Started, Control, OneMore, String, StringEscape };
    Escape escape_ = Escape::None;
    Clock::time_point escapeAt_{};
};
