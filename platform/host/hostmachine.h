// The real program's machine: settings from the command line and the
// environment, the operator's terminal, the COM ports' lines, and the
// signals that end or hang up a visit.
#pragma once

// Builds the machine before the door's entry runs. False, with the reason on
// stderr, when a setting is wrong or a line cannot be set up.
bool StartHost(int argc, char** argv);
// Gives back the terminal and the lines; safe to call more than once.
void StopHost();
