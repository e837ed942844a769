// The door's executable: the host machine around the door's entry.
#include "main/mainprogram.h"
#include "platform/host/hostmachine.h"
#include "platform/pc/machine.h"

int main(int argc, char** argv) {
    if (!StartHost(argc, argv)) return 1;
    int code = pc::RunProgram(DoorProgram);
    StopHost();
    return code;
}
