#include "game/quiz.h"

#include <cstdint>

#include "common/numbertext.h"
#include "door/timelimits.h"
#include "door/visit.h"
#include "doorio/carrier.h"
#include "doorio/colorwriter.h"
#include "doorio/keys.h"
#include "game/topten.h"
#include "platform/console.h"

namespace {

// A remote caller with this many time-outs in a row has stopped answering.
constexpr std::uint8_t kHangUpTimeouts = 12;
constexpr std::uint8_t kColumnWidth = 35;

// The record after `index`, wrapping to record 0; unreadable records are
// passed over. False when not one record of the file can be read (or the
// file has none), so the caller does not wait for a question that never comes.
bool FetchNextQuestion(std::int16_t& index, QuestionRecord& record) {
    for (std::int32_t tries = 0; tries <= visit.LastQuestionIndex; ++tries) {
        index = index >= visit.LastQuestionIndex ? 0 : static_cast<std::int16_t>(index + 1);
        std::uint8_t bytes[kQuestionRecordSize];
        if (RecordFileSeek(visit.QuestionFile, index) == 0 && RecordFileRead(visit.QuestionFile, bytes) == 0) {
            record = DecodeQuestionRecord(bytes);
            return true;
        }
    }
    return false;
}

void WriteRule() {
    for (int i = 0; i < 50; ++i) WriteColor("-", 0, false);
    DoorNewLine();
}

void ShowScoreHeader() {
    WriteColorLn(visit.BulletinTitle, 7, false);
    ShowElapsed();
    WriteRule();
    WriteColor(PadRight(String255("RIGHT: ") + IntToStr(gameScore.RightCount), kColumnWidth), 7, false);
    WriteColorLn(String255("WRONG: ") + IntToStr(gameScore.WrongCount), 4, false);
    WriteRule();
}

void ShowQuestion(const QuestionRecord& record) {
    DoorNewLine();
    WriteColorLn("QUESTION:", 3, false);
    // The marker is the field's first character, whatever its length says.
    for (const auto& line : record.QuestionLines) {
        if (line[0] == '\\') continue;
        if (line[0] == ';') {
            DoorNewLine();
        } else {
            WriteColorLn(line, 5, false);
        }
    }
    DoorNewLine();
    for (int k = 1; k <= 4; ++k) {
        String255 text = String255("<") + IntToStr(k) + "> " + record.Answers[k - 1];
        if (k % 2 == 1) {
            WriteColor(PadRight(text, kColumnWidth), 5, false);
        } else {
            WriteColorLn(text, 5, false);
        }
    }
    DoorNewLine();
    WritePrompt(String255("Enter Answer: [1,2,3,4,<Q>uit to ") + visit.BoardName + "]? ", 6);
}

void JudgeAnswer(char key, char correct) {
    // Only an answer key can be right: a record whose right answer is a NUL
    // or a "Q" must not turn time-outs or quitting into right answers.
    bool answered = key != 0 && !doorFlags.QuitRequested;
    if (answered && key == correct) {
        ++gameScore.RightCount;
        WriteColorLn("You are right!", 7, true);
        DoorNewLine();
    } else if (doorFlags.QuitRequested) {
        // A quit is neither right nor wrong.
    } else if (key == 0) {
        WriteColorLn("Timed Out!", 4, true);
        ++gameScore.ConsecutiveTimeouts;
        ++gameScore.WrongCount;
        DoorNewLine();
    } else {
        WriteColorLn("Sorry, you are wrong!", 4, false);
        ++gameScore.WrongCount;
        DoorNewLine();
    }
}

}  // namespace

void AskQuestions() {
    std::int16_t index = static_cast<std::int16_t>(Random(visit.LastQuestionIndex + 1));
    bool unreadable = false;
    while (!doorFlags.QuitRequested && CarrierPresent() && MinutesLeft() > 2 &&
           gameScore.ConsecutiveTimeouts < kTimeoutLimit) {
        QuestionRecord record;
        if (!FetchNextQuestion(index, record)) {
            WriteColorLn("No questions could be read from the data file!", 4, false);
            SysopLog("No questions could be read from the data file!");
            doorFlags.QuitRequested = true;
            unreadable = true;
            break;
        }
        CarrierPresent();
        ClearAbortOutput();
        ShowScoreHeader();
        ShowQuestion(record);

        char& key = keyInput.LastKey;
        GetAnswer(key, "1234Q");
        if (key == 'Q') doorFlags.QuitRequested = true;
        // A time-out echoes its NUL as well.
        WriteColorLn(String255(std::string_view(&key, 1)), 1, false);
        DoorNewLine();
        if (key != 0) gameScore.ConsecutiveTimeouts = 0;
        JudgeAnswer(key, record.CorrectAnswer);
    }
    visit.EndReason = unreadable                                       ? VisitEnd::Error
                      : doorFlags.QuitRequested                        ? VisitEnd::Quit
                      : gameScore.ConsecutiveTimeouts >= kTimeoutLimit ? VisitEnd::TimedOut
                                                                       : VisitEnd::TimeUp;
    if (gameScore.ConsecutiveTimeouts >= kHangUpTimeouts && !doorFlags.LocalMode) HangUp();
}

void GetAnswer(char& key, const String255& allowed) {
    std::int32_t start = ClockSeconds();
    key = 0;
    FlushKeys();
    ClearAbortOutput();
    TimeoutWait wait(start, visit.AnswerTimeoutSeconds);
    for (;;) {
        key = UpCase(PollKey());
        CarrierPresent();
        if (allowed.View().find(key) != std::string_view::npos) return;
        // A key outside the set that came in this last poll is dropped like
        // any other: the answer timed out.
        if (ElapsedSeconds(start) > visit.AnswerTimeoutSeconds) {
            key = 0;
            return;
        }
    }
}

void ShowElapsed() {
    auto minutes = static_cast<std::int16_t>(ElapsedSeconds(visit.StartTime) / 60);
    const char* words = minutes == 1 ? " minute with " : " minutes with ";
    WriteColorLn(String255("You have been playing ") + IntToStr(minutes) + words + IntToStr(MinutesLeft()) +
                     " remaining.",
                 6, false);
}

String255 PadRight(const String255& text, std::uint8_t width) {
    String255 result = text;
    if (text.Length() <= width) {
        for (std::size_t n = text.Length(); n <= width; ++n) result += ' ';
    }
    return result;
}
