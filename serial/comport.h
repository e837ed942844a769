// The serial driver: port tables, UART detection and port set-up, the
// interrupt handler with its receive ring, the polled transmit path and the
// shutdown. All its state is one module-wide struct.
#pragma once

#include <cstdint>

#include "common/countedstring.h"
#include "platform/comwiring.h"
#include "platform/portio.h"

enum class UartKind : std::uint8_t { None, Uart8250, Uart16450, Uart16550, Uart16550A };

struct ComSettings {
    std::uint8_t PortNumber = 0;
    std::int32_t LineRate = 0;
    bool HardwareFlow = true;
};

// The driver's port table: entries 1 to 8, the PC's COM ports first, the
// rest describing no port (base address 0).
constexpr std::uint8_t PortTableSize = 8;

struct PortTableEntry {
    std::uint16_t Base;
    std::uint8_t Irq;
    std::uint8_t Vector;
};

struct SavedUartState {
    bool Valid = false;
    std::uint8_t Mcr = 0, Ier = 0, Lcr = 0, DivisorHigh = 0, DivisorLow = 0, PicMaskBit = 0;
};

struct MutedPort {
    bool Muted = false;
    std::uint8_t SavedMcr = 0;
};

constexpr std::uint16_t RingMask = 4095;
constexpr std::int16_t HighWater = 3995;
constexpr std::int16_t LowWater = 3595;

struct ReceiveRing {
    std::uint8_t Buffer[RingMask + 1];
    std::uint16_t ReadIndex = 0;
    std::uint16_t WriteIndex = 0;
    std::int16_t Count = 0;
};

struct SerialDriverState {
    ComSettings Settings;
    PortTableEntry PortTable[PortTableSize + 1] = {};  // entries 1 to 8
    bool PortOpen = false;
    std::uint8_t CurrentPort = 0;
    std::uint16_t UartBase = 0;
    std::uint16_t IrqLine = 0;
    FarAddress PreviousHandler;
    UartKind Kind = UartKind::None;
    SavedUartState Saved;
    MutedPort MutedPorts[PortTableSize + 1];  // entries 1 to 8
    ReceiveRing Ring;
    bool RtsRaised = true;
};
extern SerialDriverState serialDriver;

// Opening the port.
void ComInitState();
void ComInitTables();
void ComSetRate(std::uint16_t rate);
void ComReconfigure();
void ComOpenPort(std::uint8_t port, std::uint8_t code);
void ComDetectUart();
// "8250", "16450", "16550" or "" for no UART.
const char* UartKindName(UartKind kind);

// The interrupt handler and the receive ring.
void ComIsr();
bool ComCharReady();
std::uint8_t ComReadChar();
void ComFlushInput();
void ComFlushOutput();
void ComRaiseRts();

// The carrier, sending and closing.
bool ComCarrierDetect();
void ComSendString(const String255& text);
void ComSendPolled(const std::uint8_t* data, std::int16_t length);
bool ComWaitCts(std::int16_t polls);
void ComWaitCtsOrKey();
void ComSetDtr(std::uint8_t level);
void ComPulseDtr();
void ComDrainOutput();
void ComClosePort(bool raiseDtr, bool restoreUart);
void ComShutdown(bool restoreUart);
void ComFifoOff();
