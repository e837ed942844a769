// On/off settings such as TBQ_PACED=1: one reading of the words a sysop may
// write, and a refusal that names the setting for anything else, so that
// TBQ_PACED=0 means off rather than "set, so on".
#pragma once

#include <string_view>

namespace host {

// 1, yes, true, on and 0, no, false, off, in any case; anything else throws
// std::invalid_argument "NAME: ...".
bool ParseOnOff(std::string_view name, std::string_view value);
// The environment variable NAME, off when unset or empty.
bool OnOffFromEnvironment(const char* name);

}  // namespace host
