#include "tools/host/dialogue.h"

#include "tools/host/doordropfile.h"

namespace {

constexpr unsigned char kBackspace = 8, kEscape = 27, kDelete = 127;
constexpr const char* kNamePrompt = "What is your name? ";
constexpr const char* kAnsiPrompt = "Do you want ANSI colour? [y/n] ";

}  // namespace

void Dialogue::Start(int node, std::string& out) {
    out += "\r\nQuombledash Trivia test host, node " + std::to_string(node) +
           "\r\n(a stand-in for a BBS: no passwords, no mail, one door)\r\n\r\n";
    out += kNamePrompt;
}

// Arrow and function keys arrive as ESC [ ... or ESC O ...: none of their
// bytes is a key of the dialogue.
bool Dialogue::SkipsEscape(unsigned char key) {
    switch (escape_) {
        case Escape::None:
            if (key != kEscape) return false;
            escape_ = Escape::Started;
            return true;
        case Escape::Started:
            escape_ = key == '[' || key == 'O' ? Escape::Sequence : Escape::None;
            return true;
        case Escape::Sequence:
            if (key < 0x20 || key > 0x3F) escape_ = Escape::None;  // the final byte, or a stray one
            return true;
    }
    return false;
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
    } else if (key >= 32 && key < 127 && name_.size() < kMaxCallerName) {
        name_.push_back(static_cast<char>(key));
        out.push_back(static_cast<char>(key));
    }
}

MenuChoice Dialogue::Key(unsigned char key, std::string& out) {
    if (SkipsEscape(key)) return MenuChoice::None;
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
            if (key == 'P' || key == 'T' || key == 'G') {
                out += static_cast<char>(key);
                out += "\r\n\r\n";
                step_ = Step::Waiting;
            }
            if (key == 'P') return MenuChoice::Play;
            if (key == 'T') return MenuChoice::TopTen;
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
    out += "\r\n"
           "  P  Play Quombledash Trivia\r\n"
           "  T  Show the top ten\r\n"
           "  G  Goodbye\r\n"
           "\r\n"
           "Your choice: ";
    step_ = Step::Menu;
}
