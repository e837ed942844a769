/*
 * Runs the door inside the test process, in a temporary working directory, with keys fed from a
 * script. The test writes its files and queues its keys first; RunEntry then resets the machine,
 * hooks in the keyboard and runs the program. Each time the program waits, KeyScript saves a
 * changed screen and schedules the next key, which Advance delivers once the clock gets there. The
 * last screen and the files stay for the test to inspect until the next reset or the end of the
 * visit.
 */
#include "tests/support/visit.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "door/modemport.h"
#include "door/visit.h"
#include "main/doorrecords.h"
#include "main/mainprogram.h"
#include "platform/pc/comports.h"
#include "platform/pc/dosfiles.h"
#include "platform/pc/keyboard.h"

namespace {

// Long enough for the door to notice the wait, short against any time-out.
constexpr std::int64_t kKeyDelayNs = 10 * pc::kNsPerMs;

// Screen rows count from 1, so row 1 lands at index 0.
std::vector<std::string> ScreenRows() {
    std::vector<std::string> rows;
    for (int row = 1; row <= pc::kScreenRows; ++row) rows.push_back(pc::ScreenRow(row));
    return rows;
}

}  // namespace

// The correct answer is given as a character such as '2', not as a number.
QuestionRecord Question(std::string_view line1, std::string_view a1, std::string_view a2, std::string_view a3,
                        std::string_view a4, char correct) {
    QuestionRecord record;
    record.QuestionLines[0] = line1;
    record.Answers[0] = a1;
    record.Answers[1] = a2;
    record.Answers[2] = a3;
    record.Answers[3] = a4;
    record.CorrectAnswer = correct;
    return record;
}

std::vector<std::string> DropFile(const std::string& name, const std::string& rate, const std::string& minutes) {
    std::vector<std::string> lines(20, "0");
    lines[1] = name;
    lines[2] = "SOMEWHERE";
    lines[3] = "555-1212";
    lines[4] = rate;
    lines[5] = "1";
    lines[9] = "FALSE";
    lines[10] = "10";
    lines[13] = minutes;
    lines[18] = "FALSE";
    lines[19] = rate;
    return lines;
}

void KeyScript::Type(std::string_view keys) {
    for (char c : keys) steps_.push_back({true, static_cast<std::uint8_t>(c), 0, kKeyDelayNs});
}

// For "abc" the delays are 10, 0 and 0 ms, and Advance delivers zero-delay steps together with the
// one before them.
void KeyScript::TypeAtOnce(std::string_view keys) {
    for (std::size_t i = 0; i < keys.size(); ++i)
        steps_.push_back({true, static_cast<std::uint8_t>(keys[i]), 0, i == 0 ? kKeyDelayNs : 0});
}

void KeyScript::TypeExtended(std::uint8_t scan) { steps_.push_back({true, 0, scan, kKeyDelayNs}); }

// A pause is a step without a key. The key after it still has its own delay: Pause(5) and
// Type("x") give x 10 ms after the first wait that follows the five seconds.
void KeyScript::Pause(int seconds) { steps_.push_back({false, 0, 0, seconds * pc::kNsPerSecond}); }

void KeyScript::ForgetScreens() {
    screens_.clear();
    screenChanges_ = 0;
}

void KeyScript::BeforeWait(std::int64_t nowNs) {
    if (pc::machine.screen.changes != screenChanges_) {
        screenChanges_ = pc::machine.screen.changes;
        screens_.push_back(ScreenRows());
    }
    // A step already scheduled keeps its moment, so repeated waits do not push it back: due at 110
    // ms after a wait at 100, it stays there when the door waits again at 105.
    if (dueNs_ == pc::kNever && !steps_.empty()) dueNs_ = nowNs + steps_.front().delayNs;
}

void KeyScript::Advance(std::int64_t nowNs) {
    // With nothing scheduled dueNs_ is kNever, and this return keeps front() off an empty queue.
    if (nowNs < dueNs_) return;
    // The next delayed step gets its moment only at the next BeforeWait, so its delay counts from
    // a new wait.
    dueNs_ = pc::kNever;
    do {
        Step step = steps_.front();
        steps_.pop_front();
        if (step.isKey) pc::PushKey(step.ascii, step.scan);
    } while (!steps_.empty() && steps_.front().delayNs == 0);
}

TestVisit::TestVisit() {
    settings.virtualClock = true;
    settings.virtualLimitNs = 4 * 3600 * pc::kNsPerSecond;
    settings.randomSeed = 1;
    startDir_ = std::filesystem::current_path().string();
    std::string pattern = (std::filesystem::temp_directory_path() / "tbq-visit-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary directory");
    dir_ = pattern;
    std::filesystem::current_path(dir_);
    ResetAll();
}

TestVisit::~TestVisit() {
    // Leave the machine holding nothing of this visit (a line the test owned).
    pc::Reset(pc::Settings{});
    // Leave the temporary directory before it is removed.
    std::filesystem::current_path(startDir_);
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void TestVisit::ResetAll() {
    pc::Reset(settings);
    ResetDoorRecords();
}

void TestVisit::WriteFile(const std::string& name, std::string_view bytes) const {
    // Binary mode keeps CR, LF and zero bytes as given; an existing file is replaced.
    std::ofstream out(dir_ + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string; FileExists tells a missing file from an
// empty one.
std::string TestVisit::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TestVisit::FileExists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }

void TestVisit::WriteQuestions(const std::vector<QuestionRecord>& records) const {
    std::string bytes;
    for (const QuestionRecord& record : records) {
        std::uint8_t raw[kQuestionRecordSize];
        EncodeQuestionRecord(record, raw);
        // Records follow each other without separators, so record n, counted from 0, starts at n *
        // kQuestionRecordSize.
        bytes.append(reinterpret_cast<const char*>(raw), kQuestionRecordSize);
    }
    WriteFile("TBQUOMBL.DAT", bytes);
}

void TestVisit::WriteLines(const std::string& name, const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    WriteFile(name, text);
}

void TestVisit::ConnectCaller(ScriptedLine& line, std::uint16_t rate) {
    pc::AttachLine(1, &line);
    // The port and rate are set before OpenModemPort, which takes no arguments.
    callerInfo.ComPort = 1;
    callerInfo.LockedRate = rate;
    doorFlags.LocalMode = false;
    doorFlags.RemoteActive = true;
    OpenModemPort();
}

int TestVisit::Run(std::vector<std::string> params) { return RunEntry(DoorProgram, std::move(params)); }

int TestVisit::RunEntry(void (*entry)(), std::vector<std::string> params) {
    settings.params = std::move(params);
    // The reset comes before the keyboard and wire are attached, so that it cannot undo them.
    // Files and unused keys carry over from one run to the next.
    ResetAll();
    keys_.ForgetScreens();
    pc::AddComponent(&keys_);
    if (wire) wire();
    int code = pc::RunProgram(entry);
    endNs_ = pc::NowNs();
    pc::RemoveComponent(&keys_);
    return code;
}

bool TestVisit::ScreenHas(std::string_view text) const { return RowOf(text) != 0; }

// Each row is searched by itself, so text that wraps onto the next row is not found. Rows start at
// 1, which leaves 0 free for no match.
int TestVisit::RowOf(std::string_view text) const {
    for (int row = 1; row <= pc::kScreenRows; ++row) {
        if (Row(row).find(text) != std::string::npos) return row;
    }
    return 0;
}

bool TestVisit::Shown(std::string_view text) const {
    // The final screen is checked too, because output after the last wait is not among the saved
    // ones.
    if (ScreenHas(text)) return true;
    for (const auto& rows : Screens()) {
        for (const std::string& row : rows) {
            if (row.find(text) != std::string::npos) return true;
        }
    }
    return false;
}
