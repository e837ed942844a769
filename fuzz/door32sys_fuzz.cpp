// DOOR32.SYS as a BBS package writes it, through the launcher to the door.
#include "fuzz/bbsdropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CheckLaunch<ParseDoor32Sys>(data, size);
}
