// DOS file names on the host. "\" and "/" separate directories; a drive
// letter stands for a host directory (Settings::drives), a name without one
// is the host's own (relative to the current directory, or from "/"). Each
// component matches what the directory holds regardless of ASCII case, so
// "TBQUOMBL.DAT" finds "tbquombl.dat"; a name that does not exist keeps the
// case it was given, for a file about to be created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

// Longer DOS names are refused, never shortened into another name.
constexpr std::size_t kDosMaxName = 64;

struct HostName {
    std::string path;
    bool exists = false;      // an entry by that name is there
    std::uint16_t error = 0;  // 3 when the drive or a directory does not resolve
};

HostName MapDosName(std::string_view dosName);

}  // namespace pc
