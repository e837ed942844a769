#include "tools/league/outbound.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/replacefile.h"
#include "platform/safefile.h"

namespace {

constexpr const char* kPacketExtension = ".tbq";
// A mailer's file list, and a busy flag (a process id and perhaps a name).
constexpr std::size_t kMaxFloBytes = 1 << 20;
constexpr std::size_t kMaxFlagBytes = 256;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string OurPrefix(const std::string& league, const FtnAddress& from, const FtnAddress& to) {
    return "tbq_" + Lower(league) + "_" + FtnFileNamePart(from) + "_" + FtnFileNamePart(to) + "_";
}

// The files that the .flo still has to send (lines "^PATH", "#PATH",
// "PATH"; "~" marks one sent already).
std::set<std::string> Listed(const std::string& flo) {
    std::set<std::string> listed;
    host::FileText file = host::ReadFileWhole(flo, kMaxFloBytes, host::LinkRule::Refuse);
    if (!file.read && file.error != ENOENT) throw std::runtime_error(file.why);
    std::istringstream lines(file.text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '~' || line[0] == ';') continue;
        if (line[0] == '^' || line[0] == '#' || line[0] == '-' || line[0] == '!' || line[0] == '@') line.erase(0, 1);
        listed.insert(line);
    }
    return listed;
}

// Our packets (and the fresh files of writes cut short) in the directory.
std::vector<std::string> OurFiles(const std::string& dir, const std::string& prefix, bool fresh) {
    std::vector<std::string> found;
    DIR* d = opendir(dir.c_str());
    if (!d) return found;
    while (const dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        std::string start = fresh ? "." + prefix : prefix;
        if (name.starts_with(start) && (fresh || name.ends_with(kPacketExtension))) found.push_back(dir + "/" + name);
    }
    closedir(d);
    return found;
}

// The node's .bsy, held while its .flo and packets are changed.
class BusyFlag {
   public:
    // The flag is written whole beside its place and linked there, so that
    // it appears with its process id in it or not at all: a flag that a
    // kill left empty would look busy for ever.
    explicit BusyFlag(std::string path) : path_(std::move(path)) {
        std::size_t slash = path_.rfind('/');
        const std::string fresh = path_.substr(0, slash + 1) + "." + path_.substr(slash + 1) + "." +
                                  std::to_string(getpid());
        std::string why;
        int fd = host::OpenOwnFile(fresh, O_TRUNC, host::LinkRule::Refuse, why);
        if (fd < 0) return;
        std::string pid = std::to_string(getpid()) + "\n";
        bool written = write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
        close(fd);
        for (int attempt = 0; attempt < 2 && written && !held_; ++attempt) {
            if (link(fresh.c_str(), path_.c_str()) == 0)
                held_ = true;
            else if (errno == EEXIST && Stale(path_))
                unlink(path_.c_str());
            else
                break;
        }
        unlink(fresh.c_str());
    }
    ~BusyFlag() {
        if (held_) unlink(path_.c_str());
    }
    bool Held() const { return held_; }

   private:
    // A flag whose process is gone: its first number is a process id
    // (binkd's and ours are) that no process has.
    static bool Stale(const std::string& path) {
        host::FileText file = host::ReadFileWhole(path, kMaxFlagBytes, host::LinkRule::Refuse);
        std::istringstream text(file.text);
        long pid = 0;
        return file.read && text >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
    }
    std::string path_;
    bool held_ = false;
};

bool AppendToFlo(const std::string& flo, const std::string& line) {
    std::string why;
    int fd = host::OpenOwnFile(flo, O_APPEND, host::LinkRule::Refuse, why);
    if (fd < 0) return false;
    // The mailer, a user of its own in a shared group, opens the list to
    // rewrite it as it sends: group-writable whatever the umask.
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_uid == geteuid()) fchmod(fd, (st.st_mode & 07777) | S_IRGRP | S_IWGRP);
    bool whole = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
    close(fd);
    return whole;
}

}  // namespace

std::string PacketFileName(const std::string& league, const FtnAddress& from, const FtnAddress& to,
                           long long sequence) {
    // Ten digits, so that the names sort as the sequences do.
    char number[24];
    std::snprintf(number, sizeof number, "%010lld", sequence);
    return OurPrefix(league, from, to) + number + kPacketExtension;
}

std::vector<std::string> WaitingPackets(const Outbound& outbound, const std::string& league, const FtnAddress& from,
                                        const FtnAddress& to) {
    BsoPlace place = BsoPlaceOf(outbound.directory, outbound.defaultZone, to);
    std::set<std::string> listed = Listed(place.directory + "/" + place.base + ".flo");
    std::vector<std::string> waiting;
    for (const std::string& file : OurFiles(place.directory, OurPrefix(league, from, to), false))
        if (listed.count(file)) waiting.push_back(file);
    return waiting;
}

bool QueuePacket(const Outbound& outbound, const std::string& league, const FtnAddress& from, const FtnAddress& to,
                 long long sequence, const std::string& text, std::string& why) {
    BsoPlace place = BsoPlaceOf(outbound.directory, outbound.defaultZone, to);
    std::error_code error;
    std::filesystem::create_directories(place.directory, error);
    if (error) {
        why = place.directory + ": " + error.message();
        return false;
    }
    const std::string base = place.directory + "/" + place.base;
    BusyFlag busy(base + ".bsy");
    if (!busy.Held()) {
        why = FormatFtnAddress(to) + " is busy (" + base + ".bsy): the next run queues it";
        return false;
    }
    const std::string prefix = OurPrefix(league, from, to);
    for (const std::string& fresh : OurFiles(place.directory, prefix, true)) unlink(fresh.c_str());
    std::vector<std::string> waiting = WaitingPackets(outbound, league, from, to);
    std::string packet = waiting.empty() ? place.directory + "/" + PacketFileName(league, from, to, sequence)
                                         : waiting.front();
    why = host::ReplaceFileWith(packet, text, host::LinkRule::Refuse);
    if (!why.empty()) return false;
    if (waiting.empty() && !AppendToFlo(base + ".flo", "^" + packet + "\n")) {
        why = base + ".flo: " + std::strerror(errno);
        unlink(packet.c_str());
        return false;
    }
    std::set<std::string> listed = Listed(base + ".flo");
    for (const std::string& file : OurFiles(place.directory, prefix, false))
        if (!listed.count(file)) unlink(file.c_str());
    return true;
}
