// Where the running program's companions are: the door and the programs
// beside it, and its data files in the data directory of the same
// installation (bin/../share/tbquombl). Run from its build tree, the
// program finds what that tree built instead: the door at the top
// (build/<preset>/tbquombl) and the data files in its data/.
#pragma once

#include <string>

// The path of a program installed beside the running one, or the bare name
// when that is unknown.
std::string ProgramBesideThisOne(const std::string& name);
// The door, tbquombl: beside the running program, or the build tree's.
std::string DoorProgram();
// The path of an installed data file, such as the bundled TBQUOMBL.DAT; it
// need not exist.
std::string InstalledDataFile(const std::string& name);
