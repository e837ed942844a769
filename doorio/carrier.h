// The carrier watch and the modem hang-up.
#pragma once

#include "common/countedstring.h"

// True in local play or while the carrier is on; ends the program otherwise.
bool CarrierPresent();
void ModemSend(const String255& text);
void ModemSendLine(const String255& text);
void WaitSeconds(double seconds);
void HangUp();
