// The operator's status row: who is playing, on row 25 of the local screen.
#pragma once

void ShowStatusLine();
bool GraphicsAdapterPresent();
