// Messages for the sysop, where a sysop looks when nobody watches the door's
// screen: the log file that TBQ_LOG names, one line per message with the time
// and the program, appended under a lock so that every node can share one
// file; and stderr, unless stderr is the caller's line or the operator's
// screen.
#pragma once

#include <string>
#include <string_view>

namespace host {

// The program named in each line, and whether stderr may be written.
void SetSysopLogProgram(std::string_view program);
void SetSysopLogStderr(bool usable);
// The message to the log of TBQ_LOG (if set) and to stderr (if usable).
void LogForSysop(std::string_view message);
// The message to stderr only (if usable): news for a sysop at a console,
// not worth a line in the log of every visit.
void TellSysopOnStderr(std::string_view message);

// Appends "TIME PROGRAM[PID]: MESSAGE" to the file under an exclusive lock;
// control bytes and bytes above 126 are written as \xNN, so that one message
// is one line. False when the file cannot be written.
bool AppendLogLine(const std::string& path, std::string_view program, std::string_view message);

// The two descriptors are open on the same file, device or socket.
bool SameFile(int a, int b);

}  // namespace host
