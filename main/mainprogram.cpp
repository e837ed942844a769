#include "main/mainprogram.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/numbertext.h"
#include "door/dropfile.h"
#include "door/statusline.h"
#include "door/timelimits.h"
#include "door/visit.h"
#include "doorio/carrier.h"
#include "doorio/colorwriter.h"
#include "game/questionrecord.h"
#include "game/quiz.h"
#include "game/review.h"
#include "game/topten.h"
#include "main/doorrecords.h"
#include "platform/console.h"
#include "serial/comport.h"
#include "sharedtext/sharedtext.h"
#include "sharedtext/textfile.h"

namespace {

constexpr std::int16_t kDefaultAnswerSeconds = 10;
// ShowTopTen states this 20 in its text to the caller, so the two must change together.
constexpr int kTopTenMinimumAnswers = 20;

std::string UpperCase(std::string text) {
    for (char& c : text) c = UpCase(c);
    return text;
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// "/D15" gives 15; what is not a number, or does not fit the 16-bit value,
// keeps the default.
std::int16_t AnswerSecondsFrom(const std::string& parameter) {
    String255 text(std::string_view(parameter).substr(2));  // it holds "/D", so two at least
    std::int32_t value = 0;
    // The range is checked on the 32-bit value, before the cast could wrap it: "/D70000" gives 10.
    if (!ParseWholeNumber(text, value) || value < INT16_MIN || value > INT16_MAX) return kDefaultAnswerSeconds;
    return static_cast<std::int16_t>(value);
}

// A DOS path without its extension: the directory (through the last "\",
// "/" or ":", at most 67 characters) and the name (up to its first ".", at most 8).
CountedString<79> PathWithoutExtension(const std::string& path) {
    CountedString<79> cut(path);
    std::string_view text = cut.View();
    std::size_t split = text.find_last_of("\\:/");
    std::size_t nameStart = split == std::string_view::npos ? 0 : split + 1;
    std::string_view directory = text.substr(0, std::min<std::size_t>(nameStart, 67));
    std::string_view name = text.substr(nameStart);
    // Without a dot, find gives npos and the minimum is 8.
    name = name.substr(0, std::min<std::size_t>(name.find('.'), 8));
    return CountedString<79>(directory) + name;
}

void ReadCommandLine() {
    for (int n = 1; n <= ParamCount(); ++n) {
        std::string parameter = UpperCase(ParamStr(n));
        if (Contains(parameter, "/L") || Contains(parameter, "LOCAL")) doorFlags.LocalMode = true;
        if (Contains(parameter, "/D")) visit.AnswerTimeoutSeconds = AnswerSecondsFrom(parameter);
        // The path is the next parameter; a "/P" at the end of the line is ignored.
        if (parameter == "/P" && !ParamStr(n + 1).empty()) {
            visit.BulletinBase = PathWithoutExtension(UpperCase(ParamStr(n + 1)));
        }
    }
}

// "TALLOWBY BBS": the board's name with the word, which a name such as
// "Nowhere BBS" (as BBS packages often write it) has already.
std::string BoardBbs() {
    std::string name = visit.BoardName.Str();
    std::string upper = UpperCase(name);
    bool hasIt = upper == "BBS" || upper.ends_with(" BBS");
    return hasIt ? name : name + " BBS";
}

// A title-box line: the text centred between the double bars.
String255 BoxLine(std::string_view text, std::size_t inside) {
    std::size_t left = (inside - text.size()) / 2;
    std::size_t right = inside - text.size() - left;
    return String255("\xBA") + std::string(left, ' ') + text + std::string(right, ' ') + "\xBA";
}

void OpenQuestionFile() {
    SetShareMode(ShareReadDenyWrite);
    std::uint16_t error = RecordFileOpen(visit.QuestionFile, "TBQUOMBL.DAT", kQuestionRecordSize, sharedText.OpenMode);
    if (error != 0) {
        WriteColorLn("Quombledash Trivia data file not found!", 1, true);
        SysopLog("Quombledash Trivia data file not found!");
        if (!doorFlags.LocalMode) WriteColorLn(String255("Returning to ") + visit.BoardName + "!", 3, true);
        Halt(1);
    }
    // A file of more records than the 16-bit index can reach plays the first 32768.
    visit.LastQuestionIndex =
        static_cast<std::int16_t>(std::min<std::int32_t>(RecordFileSize(visit.QuestionFile) - 1, INT16_MAX));
    SetShareMode(ShareCompatReadWrite);
}

void SayGoodbye() {
    ClearAbortOutput();
    if (CarrierPresent()) ShowTitle();
    if (gameScore.ConsecutiveTimeouts >= kTimeoutLimit && CarrierPresent()) {
        WriteColorLn("Try again when you have time to play the game!", 4, true);
    }
    if (MinutesLeft() <= 2 && CarrierPresent()) WriteColorLn("You have used all your allotted time!", 4, true);
    if (CarrierPresent()) {
        WriteColorLn("Thank you for playing Quombledash Trivia!", 1, false);
        if (!doorFlags.LocalMode)
            WriteColorLn(String255("Returning to ") + visit.BoardName + ".  Please stand by...", 1, true);
    }
    DoorNewLine();
}

}  // namespace

void DoorProgram() {
    ResetDoorRecords();
    visit.SavedExitProc = ExitProc;
    ExitProc = DoorExitHandler;
    ConHighVideo();

    doorFlags.AbortOutput = false;
    doorFlags.AnsiEnabled = false;
    ConSetCtrlBreakCheck(false);
    doorFlags.BulletinMode = true;
    gameScore.ConsecutiveTimeouts = 0;
    visit.StartTime = ClockSeconds();
    callerInfo.MinutesAllowed = 0;
    Randomize();
    doorFlags.QuitRequested = false;
    doorFlags.LocalMode = false;
    visit.BulletinBase = "";

    ReadCommandLine();
    FindDropFile();
    if (visit.BulletinBase.Empty()) {
        doorFlags.BulletinMode = false;
        visit.BulletinBase = "TBQUOMBL";
        visit.BulletinExt = ".TOP";
    } else {
        visit.BulletinExt = ".BBS";
    }
    if (std::string board = GetEnv(kBoardVariable); !board.empty()) visit.BoardName = std::string_view(board);
    visit.BulletinTitle = String255(">>>>>> QUOMBLEDASH TRIVIA FOR ") + UpperCase(BoardBbs()) + " <<<<<<";
    visit.UsageExample = "TBQUOMBL /L /D15 /P C:\\TB\\DISPLAY\\DORBUL1";

    AssignShared(visit.DropFileText, dropFile.DropFileName.View());
    AssignShared(visit.BulletinText, (String255(visit.BulletinBase) + visit.BulletinExt).View());
    AssignShared(visit.LimitText, "TBQUOMBL.LMT");
    OpenQuestionFile();

    ReadDropFile();
    ReadTimeLimits();
    if (callerInfo.MinutesAllowed == 0) callerInfo.MinutesAllowed = 10;
    gameScore.RightCount = 0;
    gameScore.WrongCount = 0;
    ShowStatusLine();

    ShowTitle();
    ClearAbortOutput();
    ShowTopTen(false);
    AskQuestions();
    if (gameScore.RightCount + gameScore.WrongCount >= kTopTenMinimumAnswers && CarrierPresent()) EnterTopTen();
    SayGoodbye();

    RecordFileClose(visit.QuestionFile);
    ConRestoreStartupAttr();
}

void ShowTitle() {
    // The box is 45 wide inside, two blanks at least around the board's
    // line; for a longer name it widens by a column on each side, so every
    // other line keeps its place in the middle.
    const std::string board = "Quombledash Trivia For " + BoardBbs() + " Doors";
    const std::size_t inside = 45 + 2 * ((std::max<std::size_t>(board.size() + 4, 45) - 45 + 1) / 2);
    const String255 lines[] = {
        String255("\xC9") + std::string(inside, '\xCD') + "\xBB",
        BoxLine(">>>>>>>> QUOMBLEDASH TRIVIA <<<<<<<<<", inside),
        BoxLine("Version 1.5", inside),
        BoxLine(board, inside),
        BoxLine("Four answers to every question: pick one", inside),
        BoxLine("Answer in time and watch your score grow", inside),
        BoxLine("The ten best scores make the bulletin list", inside),
        String255("\xC8") + std::string(inside, '\xCD') + "\xBC",
    };
    for (const String255& line : lines) WriteColorLn(line, 6, false);
}

void DoorExitHandler() {
    if (StoppedFromOutside()) visit.EndReason = VisitEnd::Stopped;
    // Close errors are of no use here: a file that never opened is passed over.
    TextClose(visit.DropFileText);
    RecordFileClose(visit.QuestionFile);
    TextClose(visit.BulletinText);
    TextClose(visit.LimitText);

    ConWindow(1, 25, 80, 25);
    ConClearWindow();
    ConWindow(1, 1, 80, 25);
    ConGotoXY(1, 24);
    ConTextColor(7);
    ConTextBackground(0);

    if (doorFlags.RemoteActive) {
        ComFlushOutput();
        ComFlushInput();
        ComShutdown(true);
    }
    ExitProc = visit.SavedExitProc;
}
