// The DOS file functions of platform/console.h over host files.
//
// Handles: DOS gives the first free one after its five standard handles
// (which this machine does not offer as files) up to 20 in all; a full
// table is error 4. Each handle owns its own host open file description, so
// two handles on one file, in one process or in two, meet the sharing rules
// just as two processes do.
//
// Sharing (DOS 3 and later; earlier versions only check plain access):
// an open holds shared OFD locks on marker bytes far beyond any data, one
// for each kind of access it has and each kind it denies others. An open
// fails with error 32 when it asks for an access that a holder denies, or
// denies an access that a holder has. The markers are taken and then
// checked against everyone else's, so two racing opens can never both win;
// a short exclusive gate lock around that step keeps them from both losing.
//
//   sharing field (bits 4-6)   denies others
//   0 compatibility            nothing (as deny none)
//   1 deny read and write      reading, writing
//   2 deny write               writing
//   3 deny read                reading
//   4 deny none                nothing
//   5 to 7                     error 12 (invalid access)
//
// So a compatibility open may meet any open that leaves its access free,
// and fails against one that denies what it asks. Create (3Ch) is a
// read-and-write compatibility open that empties the file only once it has
// passed that check. Every host program that uses fcntl locks on the same
// marker offsets sees the same rules.
//
// Attributes: a file with no write permission bits is read-only (error 5
// for writing, deleting); a directory is error 5 to open. Create ignores
// its attribute byte. Region locks (5Ch) are OFD locks, advisory to
// programs that do not ask for locks.
#pragma once

#include <cstdint>

#include "platform/replacefile.h"

namespace pc {

constexpr int kHandleCount = 20;

struct OpenFile {
    int fd = -1;
    std::uint8_t access = 0;
    bool fdWritable = false;  // the host descriptor can take write locks
    // A handle of DosCreateReplacement: the file it is to replace.
    host::Replacement replacement;
};

struct DosFiles {
    OpenFile handles[kHandleCount];
    // Counts the calls that change a file, a handle or a lock.
    std::uint64_t changes = 0;
};

// Closes every handle: the table as a new process finds it.
void ResetDosFiles();

}  // namespace pc
