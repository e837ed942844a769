// Every text for the caller, in colour, to both sides: the caller first, then
// the local screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/countedstring.h"

void WriteColor(const String255& text, std::uint8_t color, bool blink);
void WriteColorLn(const String255& text, std::uint8_t color, bool blink);
void DoorWrite(const String255& text);
void DoorWriteLn(const String255& text);
void DoorNewLine();
void LocalPutChar(std::uint8_t ch);
void RemotePutChar(std::uint8_t ch);
void CheckAbortKeys();
// Lets output through again after an abort key: called when a prompt starts
// waiting for its key, so the caller sees what follows the answer.
void ClearAbortOutput();
