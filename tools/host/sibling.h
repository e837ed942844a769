// The path of a program installed beside the running one (the host and the
// launcher find the door this way), or the bare name when that is unknown.
#pragma once

#include <string>

std::string ProgramBesideThisOne(const std::string& name);
