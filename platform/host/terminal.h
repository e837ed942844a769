// The operator's terminal: shows the PC's text screen through ncursesw and
// types the operator's keys into the PC's keyboard buffer.
#pragma once

// Takes over the terminal on these descriptors (both must be terminals and
// TERM must name a known one) and adds the view to the machine. False when
// the terminal cannot be used; the door then runs headless.
bool TerminalStart(int inFd, int outFd);
// Gives the terminal back as it was found. Safe to call more than once; it
// also runs at exit() and when an exception escapes.
void TerminalStop();
