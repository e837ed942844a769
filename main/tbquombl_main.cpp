// The door's executable: the host machine around the door's entry.
#include <cstdio>
#include <cstdlib>

#include "common/visit.h"
#include "main/mainprogram.h"
#include "platform/host/hostmachine.h"
#include "platform/pc/machine.h"

namespace {

// A host that wants to know how the visit went (to log the answers) names a
// file in TBQ_REPORT, and the door leaves one line there as it ends.
void WriteVisitReport(int exitCode) {
    const char* path = std::getenv("TBQ_REPORT");
    if (!path || !*path) return;
    std::FILE* report = std::fopen(path, "w");
    if (!report) return;
    std::fprintf(report, "answers=%d right=%d wrong=%d exit=%d\n", gameScore.RightCount + gameScore.WrongCount,
                 gameScore.RightCount, gameScore.WrongCount, exitCode);
    std::fclose(report);
}

}  // namespace

int main(int argc, char** argv) {
    if (!StartHost(argc, argv)) return 1;
    int code = pc::RunProgram(DoorProgram);
    StopHost();
    WriteVisitReport(code);
    return code;
}
