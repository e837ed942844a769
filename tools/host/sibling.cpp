#include "tools/host/sibling.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// The running program's directory with a trailing slash; empty when unknown.
std::string OwnDirectory() {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return "";
    std::string path(self, static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// TBQ_BUILD_TREE_BIN is where the build puts this program; an installed
// copy, or a build tree moved elsewhere, is not there.
bool RunFromBuildTree() {
    char* built = realpath(TBQ_BUILD_TREE_BIN, nullptr);
    const bool here = built && OwnDirectory() == std::string(built) + "/";
    std::free(built);
    return here;
}

}  // namespace

std::string ProgramBesideThisOne(const std::string& name) { return OwnDirectory() + name; }

std::string DoorProgram() { return RunFromBuildTree() ? TBQ_BUILD_TREE_DOOR : ProgramBesideThisOne("tbquombl"); }

// TBQ_DATA_FROM_BIN is the data directory relative to the programs'
// directory, set by the build from the installation's layout, so that an
// installation moved as a whole (a DESTDIR, a relocated prefix) still finds
// its data.
std::string InstalledDataFile(const std::string& name) {
    if (RunFromBuildTree()) return std::string(TBQ_BUILD_TREE_DATA) + "/" + name;
    std::string dir = OwnDirectory();
    return dir.empty() ? "" : dir + TBQ_DATA_FROM_BIN + "/" + name;
}
