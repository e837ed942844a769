#include "tools/host/nodedir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void LinkShared(const std::string& hostDir, const std::string& nodeDir, const char* name) {
    const std::string link = nodeDir + "/" + name;
    if (unlink(link.c_str()) != 0 && errno != ENOENT) Fail(link);
    struct stat status;
    if (stat((hostDir + "/" + name).c_str(), &status) != 0) return;
    if (symlink((std::string("../") + name).c_str(), link.c_str()) != 0) Fail(link);
}

}  // namespace

std::string NodeDir(const std::string& hostDir, int node) { return hostDir + "/node" + std::to_string(node); }

void PrepareNodeDir(const std::string& hostDir, int node) {
    const std::string dir = NodeDir(hostDir, node);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) Fail(dir);
    LinkShared(hostDir, dir, kQuestionFile);
    LinkShared(hostDir, dir, kLimitFile);
}
