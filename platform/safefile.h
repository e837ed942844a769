// Opening the files that others could have put something in the place of:
// the settings, the user file, bulletins, drop files, question sources, a
// node's output and logs.
//
// The open never waits (a FIFO would block it until a writer came), a
// symbolic link is followed only where the rule allows one, and only a
// regular file is taken (a FIFO would block the reads or writes, a device
// like /dev/zero never end). Once taken, the descriptor blocks again as any
// file's does.
#pragma once

#include <cstddef>
#include <string>

#include "platform/replacefile.h"

namespace host {

// Open for reading: the descriptor, or -1 with errno set and the reason in
// `why` ("PATH: is a FIFO, not a file").
int OpenFileToRead(const std::string& path, LinkRule links, std::string& why);

struct FileText {
    bool read = false;
    std::string text;
    int error = 0;    // errno when not read: ENOENT for no file, EFBIG for one beyond the bound
    std::string why;  // "PATH: reason", for a message
};

// The whole of a regular file of at most maxBytes; a longer one is not
// read, and `why` names the file and the bound.
FileText ReadFileWhole(const std::string& path, std::size_t maxBytes, LinkRule links);

// A file of this program's own, opened for writing and created when it is
// missing; `flags` adds O_TRUNC (emptied, once it is known to be a regular
// file) or O_APPEND. -1 with errno set and the reason in `why`.
int OpenOwnFile(const std::string& path, int flags, LinkRule links, std::string& why);

}  // namespace host
