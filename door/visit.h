// The values of one visit that several parts of the door share. Each module
// that owns some of them sets them up; ResetDoorRecords starts them afresh.
#pragma once

#include <cstdint>

#include "common/boardname.h"
#include "common/countedstring.h"
#include "common/visitreport.h"
#include "platform/console.h"
#include "sharedtext/sharedtext.h"

// One-byte flags that hold for the whole visit.
struct DoorFlags {
    bool LocalMode = false;
    bool RemoteActive = false;  // the serial driver is in use
    bool AnsiEnabled = false;
    bool UseCallerRate = false;
    bool QuitRequested = false;
    bool BulletinMode = true;
    bool AbortOutput = false;
    bool DoorHungUp = false;  // the door dropped the line: the carrier's going is no caller's doing
};

struct GameScore {
    std::int16_t RightCount = 0;
    std::int16_t WrongCount = 0;  // time-outs count as wrong
    std::uint8_t ConsecutiveTimeouts = 0;
};

// Who the caller is, from the drop file.
struct CallerInfo {
    std::int16_t StatusLineSwitch = 0;
    String255 UserName;
    std::uint16_t CallerBaud = 0;  // 0: logged on at the host's console
    std::uint8_t ComPort = 1;
    std::int16_t SecurityLevel = 0;
    std::int16_t MinutesAllowed = 0;
    std::uint16_t LockedRate = 0;
};

// The main program's values of the visit and its four files.
struct VisitValues {
    std::int32_t StartTime = 0;
    std::int16_t AnswerTimeoutSeconds = 10;
    std::int16_t LastQuestionIndex = -1;
    CountedString<79> BulletinBase;
    CountedString<4> BulletinExt;
    String255 BulletinTitle;
    // The host BBS's name in the prompts, the farewell and the title box.
    CountedString<kMaxBoardNameLength> BoardName = "TALLOWBY";
    String255 UsageExample;
    TextFileRecord DropFileText;
    TextFileRecord BulletinText;
    TextFileRecord LimitText;
    RecordFile QuestionFile;
    ExitProcedure SavedExitProc = nullptr;
    // Why the visit ends, once it is known: each way out says its own.
    VisitEnd EndReason = VisitEnd::Error;
};

extern DoorFlags doorFlags;
extern GameScore gameScore;
extern CallerInfo callerInfo;
extern VisitValues visit;
