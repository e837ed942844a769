// What the host says to one caller and makes of the caller's keys: the
// name (a line with backspace; control bytes and terminal sequences are
// refused), the ANSI question and the menu. Bytes in, text out in code page
// 437; the host does what the menu choice asks. Terminal sequences are
// skipped whole (see keysequences.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tools/common/keysequences.h"

enum class MenuChoice { None, Play, TopTen, League, Goodbye };

class Dialogue {
   public:
    using Clock = std::chrono::steady_clock;

    // A caller in a UTF-8 terminal types the name's letters in UTF-8; in
    // any other, bytes above 127 are code page 437 letters.
    // With league, the menu offers the league's table too.
    explicit Dialogue(bool utf8 = false, bool league = false) : utf8_(utf8), league_(league) {}
    // The greeting and the name prompt.
    void Start(int node, std::string& out);
    // One byte from the caller (telnet already taken off), and when it
    // came. A choice other than None leaves the dialogue waiting for ShowMenu.
    MenuChoice Key(unsigned char key, std::string& out, Clock::time_point at = {});
    void ShowMenu(std::string& out);

    const std::string& Name() const { return name_; }
    bool Ansi() const { return ansi_; }

   private:
    enum class Step { Name, Ansi, Menu, Waiting };
    // The code page 437 byte of a letter for the name, -1 while a UTF-8
    // character is incomplete or for one code page 437 does not have.
    int NameLetter(unsigned char key);
    void NameKey(unsigned char key, std::string& out);

    bool utf8_;
    bool league_;
    Step step_ = Step::Name;
    KeySequences sequences_;
    char32_t utf8Char_ = 0;
    int utf8Missing_ = 0;
    std::string name_;
    bool ansi_ = false;
};
