// The host's drop file: who the caller is and how the caller is connected.
#pragma once

#include "common/countedstring.h"

struct DropFileState {
    String255 DropFileName;
};
extern DropFileState dropFile;

void FindDropFile();
void ReadDropFile();
[[noreturn]] void DropFileMissing();
