/*
 * Answers --version only when it is the sole argument; otherwise nothing is printed and false
 * comes back.
 */
#include "tools/common/version.h"

std::string_view ProjectVersion() { return TBQ_VERSION; }

bool PrintedVersion(const std::vector<std::string>& args, std::string_view program, std::ostream& out) {
    if (args.size() != 1 || args[0] != "--version") return false;
    out << program << " " << ProjectVersion() << "\n";
    return true;
}
