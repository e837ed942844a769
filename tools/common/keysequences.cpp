/*
 * Sorts typed bytes one at a time; the state and the time of the ESC that began a sequence carry
 * over between calls, so bytes must come in order. The timeout is looked at first, then cancel
 * bytes, string contents, a new ESC and control bytes, and last the state's own rule. Whenever the
 * answer is false, the state is None again.
 */
#include "tools/common/keysequences.h"

namespace {

constexpr unsigned char kBell = 7, kCancel = 24, kSubstitute = 26, kEscape = 27;

}  // namespace

bool KeySequences::Skips(unsigned char key, Clock::time_point at) {
    // Only the byte right after ESC is timed: at 301 ms it is judged afresh, at exactly 300 ms it
    // still joins the sequence.
    if (escape_ == Escape::Started && at - escapeAt_ > kEscapeGap) escape_ = Escape::None;
    bool inString = escape_ == Escape::String || escape_ == Escape::StringEscape;
    if (escape_ != Escape::None && (key == kCancel || key == kSubstitute)) {
        escape_ = Escape::None;  // a sequence cut off
        return true;
    }
    if (inString) {
        if (key == kBell || (escape_ == Escape::StringEscape && key == '\\')) {
            escape_ = Escape::None;
            return true;
        }
        if (key < 0x20 && key != kEscape) {
            escape_ = Escape::None;  // a key after all: Enter ends a string that was cut off
            return false;
        }
        // After ESC ESC a backslash still ends the string; another printable byte goes back to
        // String.
        escape_ = key == kEscape ? Escape::StringEscape : Escape::String;
        return true;
    }
    if (key == kEscape) {
        escape_ = Escape::Started;
        escapeAt_ = at;
        return true;
    }
    if (key < 0x20) {
        escape_ = Escape::None;
        return false;
    }
    switch (escape_) {
        case Escape::None:
            return false;
        case Escape::Started:
            if (key == '[')
                escape_ = Escape::Control;
            else if (key == ']' || key == 'P' || key == 'X' || key == '^' || key == '_')
                escape_ = Escape::String;
            else if (key == 'O' || (key >= 0x20 && key <= 0x2F))
                escape_ = Escape::OneMore;
            else
                escape_ = Escape::None;
            return true;
        case Escape::Control:
            // In ESC [ 1 ; 2 P the parameters stay at or below 0x3F, and P (0x50) ends it.
            if (key > 0x3F) escape_ = Escape::None;  // the final byte
            return true;
        case Escape::OneMore:
            if (key > 0x2F) escape_ = Escape::None;
            return true;
        default:
            return true;
    }
}
