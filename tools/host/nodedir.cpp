#include "tools/host/nodedir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "tools/host/sibling.h"

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

bool Exists(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

// A file of the host's directory is linked as ../NAME, so that the whole
// directory can be moved; any other by its own path. Hosts that share the
// board (one per caller with inetd) prepare the same directories at once:
// the link is made under a name of this process's own and renamed into
// place, so that a door always finds one, and no host ever fails on
// another's.
void LinkShared(const std::string& hostDir, const std::string& nodeDir, const char* name, const std::string& target) {
    const std::string link = nodeDir + "/" + name;
    if (!Exists(target)) {
        if (unlink(link.c_str()) != 0 && errno != ENOENT) Fail(link);
        return;
    }
    std::string linked = target == hostDir + "/" + name ? std::string("../") + name : target;
    char present[4096];
    ssize_t length = readlink(link.c_str(), present, sizeof present);
    if (length >= 0 && std::string_view(present, static_cast<std::size_t>(length)) == linked) return;
    const std::string fresh = nodeDir + "/." + name + "." + std::to_string(getpid());
    unlink(fresh.c_str());  // one that a killed host of this number left
    if (symlink(linked.c_str(), fresh.c_str()) != 0) Fail(fresh);
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        int error = errno;
        unlink(fresh.c_str());
        errno = error;
        Fail(link);
    }
}

}  // namespace

std::string NodeDir(const std::string& hostDir, int node) { return hostDir + "/node" + std::to_string(node); }

void CheckNodeDir(const std::string& dir) {
    struct stat status;
    if (lstat(dir.c_str(), &status) != 0) Fail(dir);
    if (!S_ISDIR(status.st_mode))
        throw std::runtime_error(dir + (S_ISLNK(status.st_mode) ? ": is a symbolic link" : ": is not a directory") +
                                 ", not the node's directory");
}

void PrepareNodeDir(const std::string& hostDir, int node, const std::string& questionFile) {
    const std::string dir = NodeDir(hostDir, node);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) Fail(dir);
    CheckNodeDir(dir);
    LinkShared(hostDir, dir, kQuestionFile, questionFile);
    LinkShared(hostDir, dir, kLimitFile, hostDir + "/" + kLimitFile);
}

std::string FindQuestionFile(const std::string& hostDir) {
    const std::string own = hostDir + "/" + kQuestionFile;
    if (access(own.c_str(), R_OK) == 0) return own;
    // realpath allocates its result, so it is copied and freed; null means the path does not
    // resolve.
    char* installed = realpath(InstalledDataFile(kQuestionFile).c_str(), nullptr);
    std::string found = installed ? installed : "";
    std::free(installed);
    if (!found.empty() && access(found.c_str(), R_OK) == 0) return found;
    errno = ENOENT;
    Fail(own);
}
