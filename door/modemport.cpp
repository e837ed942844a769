// The caller's port, opened at the rate the drop file gives.
#include "door/modemport.h"

#include "door/visit.h"
#include "platform/comwiring.h"
#include "platform/console.h"
#include "serial/comport.h"

std::uint16_t ConnectRate() { return doorFlags.UseCallerRate ? callerInfo.CallerBaud : callerInfo.LockedRate; }

// Only the four COM ports have a UART and a vector of their own; for any
// other number no port is touched (the drop file's reader has already
// turned such a visit into local play).
void OpenModemPort() {
    SerialDriverState& d = serialDriver;
    if (callerInfo.ComPort < 1 || callerInfo.ComPort > kComPortCount) return;
    d.Settings.PortNumber = callerInfo.ComPort;
    d.Settings.HardwareFlow = true;
    d.RtsRaised = true;
    ComInitTables();
    d.PortOpen = false;
    d.Ring.Count = 0;
    ComSetRate(ConnectRate());
    ComRaiseRts();
    ComFlushOutput();
    ComFlushInput();
    ConWrite("\xFE ");
    ConWrite(UartKindName(d.Kind));
    ConWriteLn(" UART detected.");
}
