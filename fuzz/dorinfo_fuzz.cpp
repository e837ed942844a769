// DORINFO1.DEF (the 13-line RBBS format), through the launcher to the door.
#include "fuzz/bbsdropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CheckLaunch<ParseDorInfo>(data, size);
}
