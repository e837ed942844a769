/*
 * Serves DOS file calls from the host's file system. A name goes through MapDosName to a host
 * path, and a handle is an index into machine.dosFiles.handles, whose entry owns a host
 * descriptor. Opening picks a free entry, opens a regular file, settles sharing and only then
 * fills the entry, through which later calls reach the descriptor. Sharing modes and region locks
 * are host locks tied to the open file description, so they work between handles and between
 * processes and end with the close. The record calls at the end build on the handle calls and keep
 * their state in the caller's RecordFile.
 */
#include "platform/pc/dosfiles.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <utility>

#include "platform/console.h"
#include "platform/pc/dosnames.h"
#include "platform/pc/machine.h"
#include "platform/replacefile.h"

namespace pc {
namespace {

constexpr std::uint16_t kDosInvalidFunction = 1;
constexpr std::uint16_t kDosInvalidAccess = 12;
constexpr std::uint16_t kDosNotSameDevice = 17;
constexpr std::uint16_t kDosHandleEof = 38;
constexpr std::uint16_t kNoHandle = 0xFFFF;

// Handles 0 to 4 are DOS's standard devices. They are neither given out nor accepted by Lookup.
constexpr int kFirstHandle = 5;

// Kinds of access, as bits: what a handle may do, or what it denies others.
constexpr std::uint8_t kRead = 1;
constexpr std::uint8_t kWrite = 2;

// Every call pumps the machine; one that changes something counts first,
// so that its own pump does not take it for a poll that found nothing.
void Enter(bool changes) {
    if (changes) ++machine.dosFiles.changes;
    Pump();
}

// Refusals without a closer DOS code, such as EACCES, EPERM and EROFS, become access denied. Pass
// errno before another host call can change it.
std::uint16_t ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
            return kDosFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kDosPathNotFound;
        case EMFILE:
        case ENFILE:
            return kDosTooManyOpenFiles;
        case EXDEV:
            return kDosNotSameDevice;
        default:
            return kDosAccessDenied;
    }
}

// The pointer leads into the table itself, and a descriptor below 0 marks a free entry, so a
// closed handle and one out of range both give nullptr.
OpenFile* Lookup(std::uint16_t handle) {
    if (handle < kFirstHandle || handle >= kHandleCount) return nullptr;
    OpenFile& file = machine.dosFiles.handles[handle];
    return file.fd >= 0 ? &file : nullptr;
}

// Reserves nothing: the entry stays free until the caller stores a descriptor in it.
int FreeHandle() {
    for (int h = kFirstHandle; h < kHandleCount; ++h)
        if (machine.dosFiles.handles[h].fd < 0) return h;
    return -1;
}

// The major version is in the low byte: 0x0A03 is 3.10 and gives 3, so sharing is enforced, while
// any 2.x leaves it off.
bool SharingEnforced() { return (CurrentSettings().dosVersion & 0xFF) >= 3; }

// DOS has one read-only attribute where the host has three write bits, so a file counts as
// read-only when all three are clear: 0444 does, 0644 does not.
bool ReadOnlyAttribute(const struct stat& st) { return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }

// ---------------------------------------------------------------- sharing markers

constexpr off_t kMarkerBase = std::numeric_limits<off_t>::max() - 8;
// Each marker is one byte's offset from kMarkerBase, near the largest file offset and so away from
// the data. The four after kGate must stay adjacent, because TakeShare releases them as one range
// of 5 - 1 = 4 bytes.
enum Marker { kGate, kHasRead, kHasWrite, kDeniesRead, kDeniesWrite, kMarkerCount };

// 0, or the errno of the refusal.
int LockMarker(int fd, short type, int marker, off_t length = 1) {
    // The braces zero l_pid, which the F_OFD commands require.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = length;
    // Never waits. The lock belongs to the open file description, so two handles in one process
    // can conflict, and closing one leaves the other's locks alone.
    return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Another open file description holds the marker.
bool OthersHold(int fd, int marker) {
    struct flock lock {};
    // Asks about a write lock because that conflicts with read and write locks alike. The kernel
    // sets the type to F_UNLCK when nobody else is in the way; the descriptor's own locks do not
    // count.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkerBase + marker;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

// A moment's exclusive hold on the gate byte, for descriptors that can take
// one. It is never needed for correctness, so a gate that stays busy (a host
// program that locks the whole file) is passed by and the check decides.
struct Gate {
    int fd = -1;
    explicit Gate(int file, bool writable) {
        // The host grants a write lock only on a descriptor open for writing.
        if (!writable) return;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (LockMarker(file, F_WRLCK, kGate) == 0) {
                fd = file;
                return;
            }
            sched_yield();
        }
    }
    ~Gate() {
        if (fd >= 0) LockMarker(fd, F_UNLCK, kGate);
    }
};

struct AccessKind {
    std::uint8_t bit;
    Marker has, denies;
};
constexpr AccessKind kAccessKinds[] = {{kRead, kHasRead, kDeniesRead}, {kWrite, kHasWrite, kDeniesWrite}};

// Takes the markers of the access and denials, then checks them against
// every other holder: 0, or 32 with nothing taken.
std::uint16_t TakeShare(int fd, bool writable, std::uint8_t access, std::uint8_t denies) {
    // Held until the function returns, so that of two simultaneous openers one finishes first;
    // otherwise each could see the other's markers and both be refused.
    Gate gate(fd, writable);
    int refused = 0;
    // Markers are read locks, so any number of openers can hold the same one. They are taken
    // before the check: the other way round, two openers could both find nothing and both succeed.
    for (const AccessKind& kind : kAccessKinds) {
        if ((access & kind.bit) && !refused) refused = LockMarker(fd, F_RDLCK, kind.has);
        if ((denies & kind.bit) && !refused) refused = LockMarker(fd, F_RDLCK, kind.denies);
    }
    // These two errors mean that somebody holds a conflicting lock on the marker bytes; any other
    // means that the lock could not be had at all.
    bool conflict = refused == EAGAIN || refused == EACCES;
    for (const AccessKind& kind : kAccessKinds) {
        if (refused) break;
        // For example, a first handle that reads and writes and denies writing holds kHasRead,
        // kHasWrite and kDeniesWrite. A second that wants to write finds kDeniesWrite and gets 32;
        // one that only reads and denies nothing looks for kDeniesRead and passes.
        if ((access & kind.bit) && OthersHold(fd, kind.denies)) conflict = true;
        if ((denies & kind.bit) && OthersHold(fd, kind.has)) conflict = true;
    }
    if (!refused && !conflict) return kDosOk;
    LockMarker(fd, F_UNLCK, kHasRead, kMarkerCount - kHasRead);
    // A file system that keeps no locks has no sharing to enforce, as DOS without SHARE.
    return conflict ? kDosSharingViolation : kDosOk;
}

// ---------------------------------------------------------------- opening

struct Opened {
    // The descriptor is -1 whenever error is set. The writable flag describes the descriptor, not
    // the handle: a handle that may only read often has a writable one.
    int fd = -1;
    bool writable = false;
    std::uint16_t error = 0;
};

// Only regular files hold data: a directory, FIFO or device in a file's
// place is refused before it is opened (a FIFO would block the open or every
// read, a device never end), and again once open, in case it changed; the
// open itself never waits (O_NONBLOCK). A name that is a link to nothing is
// refused rather than created where the link points.
std::uint16_t NotAFile(const std::string& path, bool create) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // stat follows links and lstat does not, so a name that only lstat finds is a link to
        // nothing.
        bool dangling = errno == ENOENT && lstat(path.c_str(), &st) == 0;
        // When creating, other failures of stat pass here too, and the open reports them.
        if (create && !dangling) return kDosOk;
        return ErrorFromErrno(dangling ? EACCES : errno);
    }
    return S_ISREG(st.st_mode) ? kDosOk : kDosAccessDenied;
}

// The host descriptor is opened for reading and writing whenever the host
// allows it, so that it can take the gate; a read-only handle falls back to
// a read-only descriptor.
Opened OpenHost(const std::string& path, std::uint8_t access, int createFlags) {
    Opened o;
    o.error = NotAFile(path, createFlags & O_CREAT);
    if (o.error) return o;
    constexpr int kFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    o.fd = open(path.c_str(), O_RDWR | kFlags | createFlags, 0666);
    o.writable = o.fd >= 0;
    // Only a handle that just reads may fall back; one that needs to write fails with the first
    // open's error.
    if (o.fd < 0 && access == kRead &&
        (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR || errno == ETXTBSY))
        o.fd = open(path.c_str(), O_RDONLY | kFlags);
    if (o.fd < 0) {
        o.error = ErrorFromErrno(errno);
        return o;
    }
    struct stat st;
    // Looks at the opened file rather than the name, which may have changed since. The attribute
    // is tested here because a privileged host user can open a 0444 file for writing.
    if (fstat(o.fd, &st) != 0 || !S_ISREG(st.st_mode) || ((access & kWrite) && ReadOnlyAttribute(st))) {
        close(o.fd);
        o.fd = -1;
        o.error = kDosAccessDenied;
    }
    return o;
}

DosResult Failed(std::uint16_t error) { return {kNoHandle, error}; }

DosResult OpenHandle(std::string_view name, std::uint8_t access, std::uint8_t denies, bool create) {
    HostName host = MapDosName(name);
    if (host.error) return Failed(host.error);
    if (!create && !host.exists) return Failed(kDosFileNotFound);
    // Found before the host file is touched, so a full table neither creates nor empties a file.
    int handle = FreeHandle();
    if (handle < 0) return Failed(kDosTooManyOpenFiles);
    Opened o = OpenHost(host.path, access, create ? O_CREAT : 0);
    if (o.error) return Failed(o.error);
    std::uint16_t error = kDosOk;
    if (SharingEnforced()) error = TakeShare(o.fd, o.writable, access, denies);
    // Emptied only after the check: a file that others deny writing keeps its data.
    if (!error && create && ftruncate(o.fd, 0) != 0) error = ErrorFromErrno(errno);
    if (error) {
        close(o.fd);
        return Failed(error);
    }
    // From here the table owns the descriptor; every failure above closes it first.
    machine.dosFiles.handles[handle] = {o.fd, access, o.writable, {}};
    return {static_cast<std::uint16_t>(handle), kDosOk};
}

}  // namespace

// For a replacement, file.fd is a copy of the replacement's descriptor, so only one of the two
// branches may run. A plain DosClose on such a handle therefore discards the new contents.
void CloseHandle(OpenFile& file) {
    if (file.replacement.fd >= 0)
        host::DiscardReplacement(file.replacement);
    else
        close(file.fd);
    file = OpenFile{};
}

void ResetDosFiles() {
    // Closed one by one first, since overwriting the table would leave the descriptors open.
    for (OpenFile& file : machine.dosFiles.handles)
        if (file.fd >= 0) CloseHandle(file);
    machine.dosFiles = DosFiles{};
}

}  // namespace pc

using namespace pc;

std::uint16_t DosVersion() {
    Enter(false);
    return CurrentSettings().dosVersion;
}

DosResult DosOpen(std::string_view name, std::uint8_t openMode) {
    Enter(true);
    // The low three bits of the mode index the first table, bits 4 to 6 the second. Mode 0x42
    // gives access 2, read and write, and sharing 4, deny nothing; 0x20 reads and denies writing.
    // Sharing 0, compatibility mode, denies nothing here.
    static constexpr std::uint8_t kAccessOf[3] = {kRead, kWrite, kRead | kWrite};
    static constexpr std::uint8_t kDeniesOf[5] = {0, kRead | kWrite, kWrite, kRead, 0};
    int accessField = openMode & 7;
    // Before version 3 the sharing bits are ignored, so 0x70 opens for reading there but is an
    // invalid access from version 3 on.
    int sharingField = SharingEnforced() ? (openMode >> 4) & 7 : 0;
    if (accessField > 2 || sharingField > 4) return Failed(kDosInvalidAccess);
    return OpenHandle(name, kAccessOf[accessField], kDeniesOf[sharingField], false);
}

// Empties a file that already exists. The handle denies others nothing, but is itself refused
// while another handle denies reading or writing.
DosResult DosCreate(std::string_view name, std::uint8_t /*attributes*/) {
    Enter(true);
    return OpenHandle(name, kRead | kWrite, 0, true);
}

DosResult DosRead(std::uint16_t handle, void* buffer, std::uint16_t count) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    if (!file) return {0, kDosInvalidHandle};
    if (!(file->access & kRead)) return {0, kDosAccessDenied};
    auto* bytes = static_cast<char*>(buffer);
    std::uint16_t done = 0;
    // One host read may return less than was asked, so the loop goes on to the full count, the end
    // of the file or an error. A failure after some bytes reports those bytes as a success.
    while (done < count) {
        ssize_t n = read(file->fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && done == 0) return {0, kDosAccessDenied};
        if (n <= 0) break;
        done = static_cast<std::uint16_t>(done + n);
    }
    return {done, kDosOk};
}

DosResult DosWrite(std::uint16_t handle, const void* buffer, std::uint16_t count) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    if (!file) return {0, kDosInvalidHandle};
    if (!(file->access & kWrite)) return {0, kDosAccessDenied};
    const auto* bytes = static_cast<const char*>(buffer);
    std::uint16_t done = 0;
    while (done < count) {
        ssize_t n = write(file->fd, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        // A full disk writes fewer bytes, as DOS reports it.
        if (n < 0 && done == 0 && errno != ENOSPC) return {0, kDosAccessDenied};
        if (n <= 0) break;
        done = static_cast<std::uint16_t>(done + n);
    }
    // A full disk gives no error, so the caller must compare the value with the count it asked
    // for.
    return {done, kDosOk};
}

std::uint16_t DosClose(std::uint16_t handle) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    if (!file) return kDosInvalidHandle;
    CloseHandle(*file);
    return kDosOk;
}

DosSeekResult DosSeek(std::uint16_t handle, std::int32_t offset, int whence) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    if (!file) return {0, kDosInvalidHandle};
    static constexpr int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (whence < 0 || whence > 2) return {0, kDosInvalidFunction};
    // Offset -128 from the end of a 1000-byte file gives 872. A position before the start fails;
    // one past the end is allowed, and the file grows only when something is written there.
    off_t position = lseek(file->fd, offset, kWhence[whence]);
    if (position < 0) return {0, kDosInvalidFunction};
    return {static_cast<std::uint32_t>(position), kDosOk};
}

std::uint16_t DosDelete(std::string_view name) {
    Enter(true);
    HostName host = MapDosName(name);
    if (host.error) return host.error;
    if (!host.exists) return kDosFileNotFound;
    struct stat st;
    if (lstat(host.path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    // The host's unlink asks for write permission on the directory, not on the file, so the
    // read-only attribute has to be tested here.
    if (S_ISDIR(st.st_mode) || ReadOnlyAttribute(st)) return kDosAccessDenied;
    if (unlink(host.path.c_str()) != 0) return ErrorFromErrno(errno);
    return kDosOk;
}

std::uint16_t DosRename(std::string_view oldName, std::string_view newName) {
    Enter(true);
    HostName from = MapDosName(oldName);
    if (from.error) return from.error;
    if (!from.exists) return kDosFileNotFound;
    HostName to = MapDosName(newName);
    if (to.error) return to.error;
    struct stat st;
    // lstat makes a link under the new name count as a link, so it is refused like a directory. A
    // regular file there is replaced by the host's rename.
    if (to.exists && (lstat(to.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return kDosAccessDenied;
    if (rename(from.path.c_str(), to.path.c_str()) != 0) return ErrorFromErrno(errno);
    return kDosOk;
}

DosResult DosCreateReplacement(std::string_view name) {
    Enter(true);
    HostName host = MapDosName(name);
    if (host.error) return Failed(host.error);
    int handle = FreeHandle();
    if (handle < 0) return Failed(kDosTooManyOpenFiles);
    host::Replacement replacement = host::BeginReplacement(host.path, host::LinkRule::Through);
    if (replacement.fd < 0) return Failed(ErrorFromErrno(replacement.error));
    OpenFile& file = machine.dosFiles.handles[handle];
    // The copy lets Lookup and DosWrite treat this entry like any other. It is taken before the
    // move below, after which the entry's replacement owns the descriptor.
    file.fd = replacement.fd;
    file.access = kWrite;
    file.fdWritable = true;
    file.replacement = std::move(replacement);
    return {static_cast<std::uint16_t>(handle), kDosOk};
}

std::uint16_t DosCloseReplacement(std::uint16_t handle, bool keep) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    // A handle from DosOpen or DosCreate has no replacement; it is refused and stays open.
    if (!file || file->replacement.fd < 0) return kDosInvalidHandle;
    if (!keep) {
        CloseHandle(*file);
        return kDosOk;
    }
    // Kept or not, the commit closes the file.
    bool kept = host::CommitReplacement(file->replacement);
    // Read before the entry is cleared, which wipes the replacement's error with it.
    std::uint16_t error = kept ? std::uint16_t{kDosOk} : ErrorFromErrno(file->replacement.error);
    *file = OpenFile{};
    return error;
}

bool DosSameFile(std::uint16_t handle, std::string_view name) {
    Enter(false);
    OpenFile* file = Lookup(handle);
    HostName host = MapDosName(name);
    struct stat open, named;
    // Device and inode together identify a host file, so different names and links that lead to
    // one file compare equal. The handle is tested first, as the later terms use its descriptor.
    return file && !host.error && fstat(file->fd, &open) == 0 && stat(host.path.c_str(), &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

namespace {

std::uint16_t SetRegionLock(std::uint16_t handle, std::uint32_t offset, std::uint32_t length, bool lock) {
    Enter(true);
    OpenFile* file = Lookup(handle);
    if (!file) return kDosInvalidHandle;
    // A host lock of length 0 would reach to the end of every file.
    if (length == 0) return kDosOk;
    struct flock region {};
    // A write lock needs a writable descriptor. A read lock taken in its place still keeps out
    // another handle's write lock on the region.
    region.l_type = !lock ? F_UNLCK : file->fdWritable ? F_WRLCK : F_RDLCK;
    region.l_whence = SEEK_SET;
    region.l_start = offset;
    region.l_len = length;
    // Does not wait for a region that another handle holds; each failure is reported as a lock
    // violation.
    if (fcntl(file->fd, F_OFD_SETLK, &region) != 0) return kDosLockViolation;
    return kDosOk;
}

}  // namespace

std::uint16_t DosLockRegion(std::uint16_t handle, std::uint32_t offset, std::uint32_t length) {
    return SetRegionLock(handle, offset, length, true);
}

std::uint16_t DosUnlockRegion(std::uint16_t handle, std::uint32_t offset, std::uint32_t length) {
    return SetRegionLock(handle, offset, length, false);
}

std::uint16_t DosFindFirst(std::string_view name, std::uint8_t attributeMask) {
    Enter(false);
    constexpr std::uint8_t kDirectoryAttribute = 0x10;
    HostName host = MapDosName(name);
    if (host.error) return host.error;
    struct stat st;
    if (!host.exists || stat(host.path.c_str(), &st) != 0) return kDosNoMoreFiles;
    // A directory matches only when the mask asks for directories; other files match whatever the
    // mask is.
    if (S_ISDIR(st.st_mode) && !(attributeMask & kDirectoryAttribute)) return kDosNoMoreFiles;
    return kDosOk;
}

// ---------------------------------------------------------------- record files

std::uint16_t RecordFileOpen(RecordFile& file, std::string_view name, std::uint16_t recordSize, std::uint8_t openMode) {
    // Without this the earlier handle would stay open with nothing left to close it by.
    if (file.open) RecordFileClose(file);
    DosResult opened = DosOpen(name, openMode);
    file.handle = opened.value;
    file.recordSize = recordSize;
    file.open = opened.Ok();
    return opened.error;
}

std::int32_t RecordFileSize(RecordFile& file) {
    Enter(false);
    OpenFile* host = file.open ? Lookup(file.handle) : nullptr;
    struct stat st;
    if (!host || file.recordSize == 0 || fstat(host->fd, &st) != 0) return 0;
    // Counts whole records only: 1000 bytes in records of 128 give 7, and the last 104 bytes are
    // left out. The result 0 stands for failure as well as for an empty file.
    return static_cast<std::int32_t>(st.st_size / file.recordSize);
}

std::uint16_t RecordFileSeek(RecordFile& file, std::int32_t record) {
    if (!file.open) return kDosInvalidHandle;
    // Records count from 0, so record 3 of 128 bytes starts at 384. The product is formed in 64
    // bits: record 70000 of 40000 bytes would be at 2800000000, which is refused instead of
    // wrapping to a negative offset.
    std::int64_t offset = static_cast<std::int64_t>(record) * file.recordSize;
    if (offset < 0 || offset > std::numeric_limits<std::int32_t>::max()) return kDosInvalidFunction;
    return DosSeek(file.handle, static_cast<std::int32_t>(offset), 0).error;
}

std::uint16_t RecordFileRead(RecordFile& file, void* record) {
    if (!file.open) return kDosInvalidHandle;
    DosResult read = DosRead(file.handle, record, file.recordSize);
    if (!read.Ok()) return read.error;
    // A partial record at the end counts as end of file, though its bytes are in the buffer and
    // the position has moved past them.
    if (read.value != file.recordSize) return kDosHandleEof;
    return kDosOk;
}

std::uint16_t RecordFileClose(RecordFile& file) {
    if (!file.open) return kDosInvalidHandle;
    std::uint16_t error = DosClose(file.handle);
    // Cleared even when the close reports an error, so a second close is refused and cannot hit a
    // handle given out since.
    file.handle = kNoHandle;
    file.open = false;
    return error;
}
