// The in-process visit: a fresh machine and fresh door modules in a
// temporary directory of their own, files put there, a scripted local
// keyboard, the door run through pc::RunProgram, and afterwards the exit
// code, the screen and the files to look at.
//
//   TestVisit v;
//   v.WriteQuestions({Question("Which planet is largest?", "Mars", "Jupiter", "Venus", "Pluto", '2')});
//   v.Type("n1q");            // the ANSI question, one answer, quit
//   EXPECT_EQ(v.Run({"/L"}), 0);
//   EXPECT_TRUE(v.ScreenHas("You are right!"));
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "game/questionrecord.h"
#include "platform/pc/machine.h"
#include "platform/pc/screen.h"
#include "tests/support/scripted_line.h"

// A question record from its texts; the second question line is empty.
QuestionRecord Question(std::string_view line1, std::string_view a1, std::string_view a2, std::string_view a3,
                        std::string_view a4, char correct);

// The lines of a TBDOORS.DAT for a caller on COM1 at this rate (0: local),
// with an hour to play unless said otherwise.
std::vector<std::string> DropFile(const std::string& name, const std::string& rate, const std::string& minutes = "60");

// The local keyboard's script: each key is typed a short moment after the
// door starts to wait, so keys land at prompts, not in the middle of output.
class KeyScript : public pc::Component {
   public:
    // Each byte one key.
    void Type(std::string_view keys);
    // The keys all at once, as from a fast typist: the first a short moment
    // after the door next waits, the rest in the same instant.
    void TypeAtOnce(std::string_view keys);
    // An extended key: 0 and the scan code (84 is Shift+F1).
    void TypeExtended(std::uint8_t scan);
    // The next key comes this many (virtual) seconds after the door next waits.
    void Pause(int seconds);
    bool Done() const { return steps_.empty() && dueNs_ == pc::kNever; }
    // A new run: the screens of the last one are forgotten, the script stays.
    void ForgetScreens();
    // The screen's rows each time the door waited with something new on it.
    const std::vector<std::vector<std::string>>& Screens() const { return screens_; }

    void Advance(std::int64_t nowNs) override;
    std::int64_t NextEventNs() const override { return dueNs_; }
    void BeforeWait(std::int64_t nowNs) override;

   private:
    struct Step {
        bool isKey;
        std::uint8_t ascii;
        std::uint8_t scan;
        std::int64_t delayNs;
    };
    std::deque<Step> steps_;
    std::int64_t dueNs_ = pc::kNever;
    std::vector<std::vector<std::string>> screens_;
    std::uint64_t screenChanges_ = 0;
};

class TestVisit {
   public:
    // A fresh machine and modules, in a new temporary directory.
    TestVisit();
    // Back to the directory the test started in; the temporary one is removed.
    ~TestVisit();
    TestVisit(const TestVisit&) = delete;
    TestVisit& operator=(const TestVisit&) = delete;

    // The machine's settings for Run: virtual clock from 10:00, a fixed seed,
    // a virtual limit of four hours. Run sets the parameters.
    pc::Settings settings;
    // Called by Run after every reset, before the door starts: the place to
    // connect a scripted serial line to a COM port.
    std::function<void()> wire;

    // Resets the machine with `settings` and every module of the door.
    void ResetAll();

    // A remote caller on COM1 at this rate, the port opened as the drop file
    // would have it opened: for a part of the door alone, after ResetAll.
    void ConnectCaller(ScriptedLine& line, std::uint16_t rate = 2400);

    // Files in the visit's directory.
    const std::string& Dir() const { return dir_; }
    void WriteFile(const std::string& name, std::string_view bytes) const;
    std::string ReadFile(const std::string& name) const;
    bool FileExists(const std::string& name) const;
    // TBQUOMBL.DAT with these records.
    void WriteQuestions(const std::vector<QuestionRecord>& records) const;
    // A text file of these lines, each ended by CR LF (a drop file, a limit file).
    void WriteLines(const std::string& name, const std::vector<std::string>& lines) const;

    // The local keyboard (see KeyScript).
    void Type(std::string_view keys) { keys_.Type(keys); }
    void TypeAtOnce(std::string_view keys) { keys_.TypeAtOnce(keys); }
    void TypeExtended(std::uint8_t scan) { keys_.TypeExtended(scan); }
    void Pause(int seconds) { keys_.Pause(seconds); }
    const KeyScript& Keys() const { return keys_; }

    // Runs the door with these parameters on a fresh machine; the exit code.
    int Run(std::vector<std::string> params = {});
    // Runs any entry the same way (for a part of the door alone).
    int RunEntry(void (*entry)(), std::vector<std::string> params = {});

    // The screen after the run.
    std::string Row(int row) const { return pc::ScreenRow(row); }
    pc::Cell Cell(int column, int row) const { return pc::ScreenCell(column, row); }
    std::string Dump() const { return pc::ScreenDump(); }
    // The text (code page 437 bytes) stands on one row of the screen.
    bool ScreenHas(std::string_view text) const;
    // The first row that holds the text, 0 when none does.
    int RowOf(std::string_view text) const;
    // The text stood on a row of the screen at some wait of the door, or at its end.
    bool Shown(std::string_view text) const;
    // The screens of the last run's waits (see KeyScript::Screens).
    const std::vector<std::vector<std::string>>& Screens() const { return keys_.Screens(); }

    // Virtual seconds the last run took.
    double Seconds() const { return static_cast<double>(endNs_) / pc::kNsPerSecond; }

   private:
    std::string startDir_;
    std::string dir_;
    KeyScript keys_;
    std::int64_t endNs_ = 0;
};
