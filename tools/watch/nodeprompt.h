// The node list's prompt on the sysop's terminal. Only what it understands
// shows: digits, Backspace over them, Enter; other keys and the sequences
// of arrow and function keys are skipped without a trace, where the
// terminal's own line editing would echo them (^[[20;2~).
#pragma once

#include <string>

// The digits typed before Enter (none for Enter alone). False at the end
// of input, on Ctrl-C or Ctrl-D, and when a signal stops the viewer. The
// terminal's modes are given back on every way out.
bool ReadNodeNumber(int inFd, int outFd, std::string& digits);
