// Opening the caller's serial port from the drop file's values.
#pragma once

#include <cstdint>

// The rate the port is opened at: the caller's own or the locked one, as
// the drop file says.
std::uint16_t ConnectRate();
void OpenModemPort();
