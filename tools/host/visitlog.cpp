#include "tools/host/visitlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/cp437.h"
#include "platform/safefile.h"

namespace {

std::string Fields(const VisitRecord& record) {
    return "node=" + std::to_string(record.node) + " caller=\"" + LogValue(record.caller) +
           "\" start=" + LogTime(record.start) + " end=" + LogTime(record.end);
}

}  // namespace

std::string LogValue(std::string_view cp437) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string value;
    // The byte must be unsigned: as a signed char, one above 127 would be negative and be taken
    // for a control byte.
    for (unsigned char byte : cp437) {
        if (byte == '"' || byte == '\\') {
            value += '\\';
            value += static_cast<char>(byte);
        } else if (byte < 32 || byte == 127) {
            value += "\\x";
            // The high half comes first: byte 27 is 1 * 16 + 11 and gives \x1B.
            value += kHex[byte >> 4];
            value += kHex[byte & 15];
        } else {
            const char letter = static_cast<char>(byte);
            AppendCp437AsUtf8(value, {&letter, 1}, Cp437Controls::Kept);
        }
    }
    return value;
}

std::string LineGoneInDoor(std::optional<VisitEnd> ended) {
    if (ended == VisitEnd::Dropped) return "caller dropped the line in the door";
    if (ended == VisitEnd::HungUp) return "sysop hung up in the door";
    if (ended == VisitEnd::TimedOut) return "thirteen time-outs in the door";
    return "carrier lost in the door";
}

std::string LogTime(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    // The format yields 19 characters and a terminator, well within the buffer.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// "-" is standard error, where a service manager's journal takes each line
// as one entry with its own time stamp. A file is the sysop's (a link may
// lead to it) but must be one: a FIFO there would hold the host.
VisitLog::VisitLog(const std::string& path) {
    std::string why;
    fd_ = path == "-" ? fcntl(2, F_DUPFD_CLOEXEC, 3) : host::OpenOwnFile(path, O_APPEND, host::LinkRule::Through, why);
    if (fd_ < 0) throw std::runtime_error(why.empty() ? path + ": " + std::strerror(errno) : why);
}

// For "-" this closes the duplicate made in the constructor, so standard error itself stays open.
VisitLog::~VisitLog() { close(fd_); }

void VisitLog::Visit(const VisitRecord& visit, int exitCode) {
    std::string answers = visit.answers < 0 ? "" : " answers=" + std::to_string(visit.answers);
    std::string ended = visit.ended ? " ended=" + std::string(NameOf(*visit.ended).word) : "";
    Write("visit " + Fields(visit) + " exit=" + std::to_string(exitCode) + answers + ended);
}

void VisitLog::Call(const VisitRecord& call, const std::string& ending) {
    Write("call " + Fields(call) + " ended=" + LogValue(ending));
}

void VisitLog::Write(const std::string& line) {
    std::string text = line + "\n";
    ssize_t ignored = write(fd_, text.data(), text.size());  // a full disk must not stop the callers
    (void)ignored;
}
