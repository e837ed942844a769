/*
 * Turns a caller's bytes into a name, an ANSI answer and menu choices, one byte per call, and
 * appends the replies to the caller's buffer. step_ moves from Name to Ansi to Menu, and a taken
 * choice parks it in Waiting until ShowMenu is called again. The name is kept as code page 437
 * bytes, so letters typed in UTF-8 are put together across calls in utf8Char_ and utf8Missing_.
 */
#include "tools/host/dialogue.h"

#include "platform/cp437.h"
#include "tools/host/doordropfile.h"

namespace {

constexpr unsigned char kBackspace = 8, kDelete = 127;
constexpr const char* kNamePrompt = "What is your name? ";
constexpr const char* kAnsiPrompt = "Do you want ANSI colour? [y/n] ";

}  // namespace

void Dialogue::Start(int node, std::string& out) {
    out += "\r\nQuombledash Trivia test host, node " + std::to_string(node) +
           "\r\n(a stand-in for a BBS: no passwords, no mail, one door)\r\n\r\n";
    out += kNamePrompt;
}

int Dialogue::NameLetter(unsigned char key) {
    if (key < 0x80) {
        utf8Missing_ = 0;
        return key >= 32 && key < 127 ? key : -1;
    }
    if (!utf8_) return key == 0xFF ? -1 : key;  // 255 is a blank that cannot be seen
    if (key >= 0xC2 && key <= 0xF4) {
        // The lead byte says how many bytes follow, and the shifted mask keeps its share of the
        // character. For hex C3 A9 one byte is missing and C3 & 1F gives 3; A9 then makes 3 << 6 |
        // 29 = E9, an e with an acute accent.
        utf8Missing_ = key >= 0xF0 ? 3 : key >= 0xE0 ? 2 : 1;
        utf8Char_ = key & (0x3F >> utf8Missing_);
        return -1;
    }
    if (key > 0xBF || utf8Missing_ == 0) {
        utf8Missing_ = 0;  // not UTF-8: passed over
        return -1;
    }
    utf8Char_ = (utf8Char_ << 6) | (key & 0x3F);
    if (--utf8Missing_ > 0) return -1;
    // Only results from 128 to 254 count, so an ASCII or control character spelled in several
    // bytes never gets into the name.
    int letter = UnicodeToCp437(utf8Char_);
    return letter >= 0x80 && letter != 0xFF ? letter : -1;
}

void Dialogue::NameKey(unsigned char key, std::string& out) {
    if (key == '\r' || key == '\n') {
        name_ = CleanCallerName(name_);
        out += "\r\n";
        if (name_.empty()) {
            out += kNamePrompt;
        } else {
            out += kAnsiPrompt;
            step_ = Step::Ansi;
        }
    } else if (key == kBackspace || key == kDelete) {
        if (!name_.empty()) {
            name_.pop_back();
            out += "\b \b";
        }
    } else if (int letter = NameLetter(key); letter >= 0 && name_.size() < kMaxCallerName) {
        // NameLetter has run even when the name is full, so a letter of several bytes is still
        // followed to its end.
        name_.push_back(static_cast<char>(letter));
        out.push_back(static_cast<char>(letter));
    }
}

MenuChoice Dialogue::Key(unsigned char key, std::string& out, Clock::time_point at) {
    if (sequences_.Skips(key, at)) return MenuChoice::None;
    // Folded only outside the name, which keeps its case.
    if (step_ != Step::Name && key >= 'a' && key <= 'z') key = static_cast<unsigned char>(key - 'a' + 'A');
    switch (step_) {
        case Step::Name:
            NameKey(key, out);
            break;
        case Step::Ansi:
            if (key != 'Y' && key != 'N') break;
            ansi_ = key == 'Y';
            out += ansi_ ? "Yes\r\n" : "No\r\n";
            ShowMenu(out);
            break;
        case Step::Menu:
            if (key == 'L' && !league_) break;
            if (key == 'P' || key == 'T' || key == 'L' || key == 'G') {
                out += static_cast<char>(key);
                out += "\r\n\r\n";
                step_ = Step::Waiting;
            }
            if (key == 'P') return MenuChoice::Play;
            if (key == 'T') return MenuChoice::TopTen;
            if (key == 'L') return MenuChoice::League;
            if (key == 'G') {
                out += "Goodbye, " + name_ + ". Call again!\r\n";
                return MenuChoice::Goodbye;
            }
            break;
        case Step::Waiting:
            break;
    }
    return MenuChoice::None;
}

void Dialogue::ShowMenu(std::string& out) {
    out +=
        "\r\n"
        "  P  Play Quombledash Trivia\r\n"
        "  T  Show the top ten\r\n";
    if (league_) out += "  L  Show the league table\r\n";
    out +=
        "  G  Goodbye\r\n"
        "\r\n"
        "Your choice: ";
    step_ = Step::Menu;
}
