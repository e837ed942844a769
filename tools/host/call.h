// One caller of tbqhost, from the greeting to the hang-up: the telnet line,
// the host's dialogue (name, ANSI choice, menu), the hand-over of the
// socket to the door and back, and the caller's deadlines. The host's loop
// (host.cpp) accepts the line and gives it a node; from then on the call
// runs itself on its own descriptors and timer, and tells the host only
// when its node is free and when it has ended.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/host/doorstart.h"
#include "platform/host/telnet.h"
#include "tools/host/dialogue.h"
#include "tools/host/eventloop.h"
#include "tools/host/host.h"
#include "tools/host/outputbound.h"
#include "tools/host/users.h"
#include "tools/host/visitlog.h"

class Call;

// What the calls share with the host that serves them. The settings, the
// users and the log are the host's, as a reload leaves them.
struct CallContext {
    EventLoop& loop;
    const HostConfig& config;
    const UserTable& users;
    const std::unique_ptr<VisitLog>& log;
    std::function<void(int node)> freeNode;
    // The line is closed; the host lets the call go after this pass.
    std::function<void(Call&)> ended;
    // Calls whose line is still open while their last words go out.
    std::size_t lingering = 0;
};

class Call {
   public:
    using Clock = std::chrono::steady_clock;

    // The caller's socket, now the call's; node 0 for a caller beyond the
    // last node.
    Call(CallContext& context, int fd, int node);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The greeting and the name prompt.
    void Greet();
    // Tells a caller beyond the last node that the board is busy; linger:
    // the line stays open a while for the words to be taken.
    void TurnAway(const std::string& words, bool linger);
    // The door still running, if any, no longer watched: the host stops it.
    RunningDoor* DoorToStop();
    // The host stops: the door's exit code when it had one running.
    void HostStops(std::optional<int> doorCode);

   private:
    enum class State {
        Talking,       // the host's dialogue
        DoorStarting,  // the host's last words are going out before the door starts
        InDoor,        // the door has the socket; the host watches the door's pidfd
        Closing,       // last words out, then the line is closed
    };

    void OnLine(bool readable, bool writable);
    void OnDeadline();
    // What the call waits for next: its descriptor, the door's, its timer.
    void Rearm();
    void Read();
    void TakeKeys();
    void Choose(MenuChoice choice);
    void Flush();
    void Say(const std::string& text);
    void ShowTopTen();
    void RunDoor();
    void DoorEnded();
    VisitRecord DoorVisit() const;
    void Idle();
    void BeginClosing(const std::string& ending);
    void Drop(const std::string& ending);
    void EndCall(const std::string& ending);

    CallContext& context_;
    int fd_;    // -1 once closed
    int node_;  // 0 once the node is free, or for a caller turned away
    host::Telnet telnet_;
    Dialogue dialogue_;
    std::string wire_;   // bytes for the caller not yet written
    OutputBound bound_;  // on wire_
    std::string keys_;   // the caller's keys, telnet taken off, not yet taken by the dialogue
    Clock::time_point keysArrived_{};
    State state_ = State::Talking;
    RunningDoor door_;
    std::time_t start_ = 0, doorStart_ = 0;
    Clock::time_point deadline_{};
    bool shutDown_ = false;  // Closing: our sending side is shut
    Watch line_;
    std::unique_ptr<Watch> doorEnd_;  // the door's pidfd, while it runs
    Timer timer_;
};
