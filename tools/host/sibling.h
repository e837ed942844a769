// Where the running program's installed companions are: the programs beside
// it (the host and the launcher find the door this way) and its data files
// in the data directory of the same installation (bin/../share/tbquombl).
#pragma once

#include <string>

// The path of a program installed beside the running one, or the bare name
// when that is unknown.
std::string ProgramBesideThisOne(const std::string& name);
// The path of an installed data file, such as the bundled TBQUOMBL.DAT; it
// need not exist (a build tree has none).
std::string InstalledDataFile(const std::string& name);
