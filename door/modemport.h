// Opening the caller's serial port from the drop file's values.
#pragma once

void OpenModemPort();
