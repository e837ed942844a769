// The UART and 8259 registers and bits that the serial driver uses, and the
// driver's access to the open port's registers.
#pragma once

#include <cstdint>

#include "platform/portio.h"
#include "serial/comport.h"

namespace uartreg {

// Offsets from the UART's base address.
constexpr std::uint16_t Rbr = 0, Thr = 0, Dll = 0;  // DLL with DLAB set
constexpr std::uint16_t Ier = 1, Dlm = 1;           // DLM with DLAB set
constexpr std::uint16_t Iir = 2, Fcr = 2;
constexpr std::uint16_t Lcr = 3, Mcr = 4, Lsr = 5, Msr = 6, Scratch = 7;

constexpr std::uint8_t IerThre = 0x02;
constexpr std::uint8_t IerOpen = 0x0D;  // received data, line status, modem status

constexpr std::uint8_t IirNoInterrupt = 0x01, IirSource = 0x06;
constexpr std::uint8_t IirModemStatus = 0, IirThre = 2, IirReceived = 4, IirLineStatus = 6;

constexpr std::uint8_t FcrFifoOn = 0x81;  // FIFOs on, receive trigger at 8 bytes

constexpr std::uint8_t LcrDlab = 0x80, Lcr8N1 = 0x03;

constexpr std::uint8_t McrDtr = 0x01, McrRts = 0x02, McrOut2 = 0x08;
constexpr std::uint8_t McrOpen = 0x0B;  // DTR, RTS, OUT2

constexpr std::uint8_t LsrDataReady = 0x01, LsrThre = 0x20, LsrTemt = 0x40;
constexpr std::uint8_t MsrCts = 0x10, MsrDcd = 0x80;

// The 8259 pair: lines 0 to 7 on the master, 8 to 15 on the slave.
constexpr std::uint16_t MasterCommand = 0x20, MasterMask = 0x21;
constexpr std::uint16_t SlaveCommand = 0xA0, SlaveMask = 0xA1;
constexpr std::uint8_t EndOfInterrupt = 0x20;

inline std::uint16_t PicMaskPort(std::uint16_t irq) { return irq < 8 ? MasterMask : SlaveMask; }
inline std::uint8_t PicBit(std::uint16_t irq) { return static_cast<std::uint8_t>(1u << (irq & 7)); }

}  // namespace uartreg

inline std::uint8_t UartRead(std::uint16_t offset) { return PortIn(serialDriver.UartBase + offset); }
inline void UartWrite(std::uint16_t offset, std::uint8_t value) { PortOut(serialDriver.UartBase + offset, value); }

// A read-modify-write of the open port's IER or MCR from the main flow, made
// one step that the interrupt handler cannot split, so that neither side
// undoes the other's change of a different bit.
inline void UartUpdate(std::uint16_t offset, std::uint8_t clearBits, std::uint8_t setBits) {
    DisableInterrupts();
    std::uint8_t value = UartRead(offset);
    UartWrite(offset, static_cast<std::uint8_t>((value & ~clearBits) | setBits));
    EnableInterrupts();
}
