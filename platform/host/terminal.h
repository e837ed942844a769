// The operator's terminal: shows the PC's text screen through ncursesw and
// types the operator's keys into the PC's keyboard buffer.
#pragma once

// Where the cursor is left when the terminal is given back, the last
// screen on it: at the PC's cursor (the door: the shell goes on there, as
// after a DOS door), or at the start of a line below the screen (a viewer,
// whose own words follow).
enum class CursorAtStop { PcCursor, BelowScreen };

// Takes over the terminal on these descriptors (both must be terminals and
// TERM must name a known one) and adds the view to the machine. False when
// the terminal cannot be used; the door then runs headless.
bool TerminalStart(int inFd, int outFd, CursorAtStop atStop = CursorAtStop::PcCursor);
// Gives the terminal back as it was found. Safe to call more than once; it
// also runs at exit() and when an exception escapes.
void TerminalStop();
