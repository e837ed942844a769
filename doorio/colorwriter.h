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
// Lets output through again after an abort key. An abort key stops the rest
// of the text being written, never the next screen: each screen begins with
// this, and so does every prompt.
void ClearAbortOutput();
// A prompt, in its colour: shown whatever was stopped before it, since the
// door is about to wait for the caller's key.
void WritePrompt(const String255& text, std::uint8_t color);
