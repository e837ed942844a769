/*
 * Stops running doors together and builds the environment a new door starts with. StopDoors learns
 * of an end through each door's pidfd, which turns readable when the process has ended, and calls
 * ReapDoor only after that. Its codes stand in the order of the doors given.
 */
#include "tools/host/doorprocess.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>

#include "common/boardname.h"

namespace {

bool Ended(const RunningDoor& door) {
    pollfd fd{door.pidfd, POLLIN, 0};
    return poll(&fd, 1, 0) > 0;
}

// Waits until every door has ended or the time has passed; true when all ended.
bool AllEnded(const std::vector<RunningDoor*>& doors, std::chrono::steady_clock::time_point by) {
    while (true) {
        // Built anew each round: the pidfd of an ended door stays readable, so leaving it in would
        // make poll return at once again and again.
        std::vector<pollfd> running;
        for (RunningDoor* door : doors)
            if (!Ended(*door)) running.push_back({door->pidfd, POLLIN, 0});
        if (running.empty()) return true;
        // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as time passed.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(by - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        poll(running.data(), running.size(), static_cast<int>(left));
    }
}

}  // namespace

std::vector<int> StopDoors(const std::vector<RunningDoor*>& doors) {
    using Clock = std::chrono::steady_clock;
    // All are asked before any wait, so they share one deadline instead of adding theirs up.
    for (RunningDoor* door : doors) kill(door->pid, SIGTERM);
    if (!AllEnded(doors, Clock::now() + std::chrono::seconds(kDoorStopSeconds))) {
        for (RunningDoor* door : doors)
            if (!Ended(*door)) kill(door->pid, SIGKILL);
        AllEnded(doors, Clock::now() + std::chrono::seconds(1));
    }
    std::vector<int> codes;
    for (RunningDoor* door : doors) {
        if (Ended(*door)) {
            codes.push_back(ReapDoor(*door));
        } else {
            close(door->pidfd);
            *door = RunningDoor{};
            codes.push_back(128 + SIGKILL);
        }
    }
    return codes;
}

std::vector<std::string> DoorEnvironment(const std::string& bulletinDir, bool utf8, const std::string& board) {
    const std::string boardEntry = std::string(kBoardVariable) + "=";
    std::vector<std::string> environment = ThisEnvironment();
    // Old entries go before the new ones are added, so none of the names set below stands twice.
    // An empty board leaves the host's own entry in.
    std::erase_if(environment, [&](const std::string& entry) {
        return entry.starts_with("TBQ_COM") || entry.starts_with("TBQ_HEADLESS=") ||
               entry.starts_with("TBQ_DRIVE_D=") || entry.starts_with("TBQ_UTF8=") ||
               entry.starts_with("TBQ_CONSOLE=") || entry.starts_with("TBQ_NODE=") || entry.starts_with("TBQ_LOG=") ||
               (!board.empty() && entry.starts_with(boardEntry));
    });
    if (!board.empty()) environment.push_back(boardEntry + board);
    environment.push_back("TBQ_COM1=socket:" + std::to_string(kDoorSocketFd));
    environment.push_back("TBQ_HEADLESS=1");
    environment.push_back("TBQ_DRIVE_D=" + bulletinDir);
    if (utf8) environment.push_back("TBQ_UTF8=1");
    return environment;
}
