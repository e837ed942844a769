// What the host says to one caller and makes of the caller's keys: the
// name (a line with backspace; control bytes and terminal key sequences are
// refused), the ANSI question and the menu. Bytes in, text out; the host
// does what the menu choice asks.
#pragma once

#include <string>

enum class MenuChoice { None, Play, TopTen, Goodbye };

class Dialogue {
   public:
    // The greeting and the name prompt.
    void Start(int node, std::string& out);
    // One byte from the caller (telnet already taken off). A choice other
    // than None leaves the dialogue waiting for ShowMenu.
    MenuChoice Key(unsigned char key, std::string& out);
    void ShowMenu(std::string& out);

    const std::string& Name() const { return name_; }
    bool Ansi() const { return ansi_; }

   private:
    enum class Step { Name, Ansi, Menu, Waiting };
    enum class Escape { None, Started, Sequence };

    bool SkipsEscape(unsigned char key);
    void NameKey(unsigned char key, std::string& out);

    Step step_ = Step::Name;
    Escape escape_ = Escape::None;
    std::string name_;
    bool ansi_ = false;
};
