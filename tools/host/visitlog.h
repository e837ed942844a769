// The host's log: one line per door visit and one per call, appended with a
// single write each so that lines never mix. It holds who was on which node
// when, how many answers the caller gave and how the door ended; never a
// caller's keystrokes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "common/visitreport.h"

struct VisitRecord {
    int node = 0;
    std::string caller;
    std::time_t start = 0, end = 0;
    int answers = -1;                              // a visit's answers as the door reported them; -1 when it did not
    std::optional<VisitEnd> ended = std::nullopt;  // why, as the door reported it
};

class VisitLog {
   public:
    // Appends to the file, or writes to standard error for "-". Throws
    // std::runtime_error when the file cannot be opened.
    explicit VisitLog(const std::string& path);
    ~VisitLog();
    VisitLog(const VisitLog&) = delete;
    VisitLog& operator=(const VisitLog&) = delete;

    // visit node=1 caller="Ann" start=... end=... exit=0 answers=23 ended=quit
    void Visit(const VisitRecord& visit, int exitCode);
    // call node=1 caller="Ann" start=... end=... ended=goodbye
    void Call(const VisitRecord& call, const std::string& ending);

   private:
    void Write(const std::string& line);
    int fd_;
};

// A value as the log holds it: code page 437 as UTF-8, and quotes,
// backslashes and control bytes escaped (\" \\ \x1B), so that no value can
// end its field or its line and forge another.
std::string LogValue(std::string_view cp437);

// A call's ending when the line went while the door had it: why, when
// the door said so (the caller dropped it, the door hung up).
std::string LineGoneInDoor(std::optional<VisitEnd> ended);

// 2024-05-01T14:03:22, local time.
std::string LogTime(std::time_t time);
