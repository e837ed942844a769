// The door's command line: each line of the input is one parameter (a NUL
// ends one too, as it ends a string of argv) of a visit without a drop
// file, so the door plays locally when they ask for it and stops with its
// usage message otherwise. The player answers the ANSI question and quits.
//
// A /P path may name any directory of the host, and the review creates the
// plain bulletin there; so the target first makes the directory it starts
// in the root of its file system (fuzz/run starts it in a sandbox of its
// own).
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzzvisit.h"

namespace {

void Wire() { TypeLocally("nq"); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (chroot(".") != 0 || chdir("/") != 0) {
        std::perror("cmdline_fuzz: chroot to the sandbox (run it as root, through fuzz/run)");
        std::exit(errno == EPERM ? 77 : 2);  // 77: the test skips, for a user who may not
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(Bytes(data, size));
    std::replace(text.begin(), text.end(), '\0', '\n');
    std::vector<std::string> params = Split(text, '\n');
    if (params.size() > 8 || size > 512) return -1;
    TestVisit& v = FreshVisit();
    v.WriteQuestions({Question("Which is even?", "one", "two", "three", "five", '2')});
    v.wire = Wire;
    Require(OrdinaryEnd(v.Run(params)));
    return 0;
}
