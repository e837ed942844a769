// Replacing a file whole: the new contents go to a fresh file beside it,
// which is renamed over it once complete, so that a reader finds the old
// file or the new one and never a part.
//
// The fresh file gets a unique name (".NAME.XXXXXX", hidden beside the
// file), created with O_CREAT|O_EXCL|O_NOFOLLOW: nothing planted there can
// redirect the write. It is renamed only over a regular file that may be
// written (some write permission bit set, and writable by this process) or
// over nothing; a directory, FIFO, device or read-only file in its place is
// refused before anything is written. Fresh files that a killed writer left
// are removed by the next replacement of the same file: each holds a lock
// on itself while its writer lives.
#pragma once

#include <string>
#include <string_view>

namespace host {

enum class LinkRule {
    Refuse,   // a symbolic link in the file's place is refused
    Through,  // a symbolic link is followed: its target is replaced, beside itself
};

struct Replacement {
    int fd = -1;         // open for writing; -1 when the replacement was refused
    std::string target;  // the file to be replaced (a link's target, with Through)
    std::string temporary;
    int error = 0;    // errno of a refusal or failure
    std::string why;  // and what it means, for a message
};

Replacement BeginReplacement(const std::string& path, LinkRule links);
// Closes the fresh file and renames it over the target: false (with errno
// in error) when it could not be, and the fresh file is removed.
bool CommitReplacement(Replacement& replacement);
// Closes and removes the fresh file; the target stays as it was.
void DiscardReplacement(Replacement& replacement);

// Writes the whole text as the file's new contents: "" or the reason it
// could not be (the target and the reason, for a message).
std::string ReplaceFileWith(const std::string& path, std::string_view bytes, LinkRule links);

}  // namespace host
