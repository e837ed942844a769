// DOOR.SYS (the 52-line GAP format), through the launcher to the door.
#include "fuzz/bbsdropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return CheckLaunch<ParseDoorSys>(data, size);
}
