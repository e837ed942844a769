/*
 * Turns a DOS file name into a host path by walking the host's directories one component at a
 * time. MapDosName picks the starting directory from the drive letter or a leading separator,
 * SplitComponents cuts the rest into parts, and FindEntry gives each part the spelling the
 * directory holds. The parts before the last must be existing directories; the last may be
 * missing, so that a file can be created there.
 */
#include "platform/pc/dosnames.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/console.h"
#include "platform/pc/machine.h"

namespace pc {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}

std::string Join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += name;
    return path;
}

// The entry of the directory that the name stands for: the name itself when
// it is there, else the first (in byte order, so the choice is stable) that
// differs from it only in case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name) {
    struct stat st;
    // lstat does not follow links, so a link whose target is gone still counts as an entry.
    if (lstat(Join(dir, name).c_str(), &st) == 0) return std::string(name);
    DIR* d = opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = readdir(d)) {
        std::string_view entryName = entry->d_name;
        if (EqualIgnoringCase(entryName, name) && (!found || entryName < *found)) found = std::string(entryName);
    }
    closedir(d);
    return found;
}

std::vector<std::string_view> SplitComponents(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        // The extra pass at i == path.size() closes the last part; repeated separators yield no
        // empty parts.
        if (i < path.size() && !IsSeparator(path[i])) continue;
        if (i > start) parts.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

}  // namespace

HostName MapDosName(std::string_view dosName) {
    HostName result;
    // The early returns below all report this error; only a completed walk replaces it with
    // kDosOk.
    result.error = kDosPathNotFound;
    if (dosName.size() > kDosMaxName || dosName.find('\0') != std::string_view::npos) return result;

    std::string dir;
    std::string_view rest = dosName;
    if (rest.size() >= 2 && rest[1] == ':') {
        const auto& drives = CurrentSettings().drives;
        auto drive = drives.find(AsciiUpper(rest[0]));
        // An empty directory must stop here, since Join reads the last character of dir.
        if (drive == drives.end() || drive->second.empty()) return result;
        // No per-drive current directory: a name on a drive starts at its root.
        dir = drive->second;
        rest.remove_prefix(2);
    } else {
        dir.assign(1, !rest.empty() && IsSeparator(rest[0]) ? '/' : '.');
    }

    std::vector<std::string_view> parts = SplitComponents(rest);
    if (parts.empty()) return result;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        std::optional<std::string> entry = FindEntry(dir, parts[i]);
        if (!entry) return result;
        dir = Join(dir, *entry);
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return result;
    }
    std::optional<std::string> entry = FindEntry(dir, parts.back());
    // With drive C at /srv/door, "c:\data\NEW.DAT" becomes /srv/door/DATA/NEW.DAT if the directory
    // is spelled DATA and holds no such file.
    result.path = Join(dir, entry ? std::string_view(*entry) : parts.back());
    result.exists = entry.has_value();
    result.error = kDosOk;
    return result;
}

}  // namespace pc
