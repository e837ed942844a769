// The host's one event loop: libuv's, which the web front shares. Each
// descriptor is registered once (a Watch) and changes only what it waits
// for; each deadline is a Timer in libuv's heap. A pass costs what is
// ready and what is due, so a key costs the same with ten callers as with
// ten thousand, and a loop with nothing to do sleeps in the kernel.
#pragma once

#include <uv.h>

#include <chrono>
#include <functional>

// Connections a listener takes at one pass: the rest are taken on the next,
// after whatever else is ready, so a crowd ringing at once never holds up
// a caller who is playing.
inline constexpr int kAcceptBatch = 32;

class EventLoop {
   public:
    EventLoop();
    // Every Watch and Timer, and the web front, are gone by then: what
    // libuv still has to let go of is let go here.
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    uv_loop_t* Loop() { return &loop_; }
    // Runs until Stop() (called from a handler), or until nothing is left
    // to wait for.
    void Run();
    void Stop();
    // Runs after every pass, once its handlers have run.
    void AfterEachPass(std::function<void()> work);

   private:
    uv_loop_t loop_{};
    uv_check_t* check_ = nullptr;
    std::function<void()> afterPass_;
};

// One descriptor in the loop. The handler is told what the descriptor is
// ready for; an error or a hang-up is both, so that the read or the write
// that follows finds it.
class Watch {
   public:
    using Handler = std::function<void(bool readable, bool writable)>;
    Watch(EventLoop& loop, int fd, Handler handler);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // What to be told of from now on; neither: nothing.
    void Want(bool readable, bool writable);
    // Leaves the loop for good, before the descriptor is closed: libuv
    // would otherwise take a new descriptor of the same number out of the
    // kernel's set when it lets go of this one. Also from the handler.
    void Close();

   private:
    static void OnReady(uv_poll_t* handle, int status, int events);
    uv_poll_t* poll_;
    Handler handler_;
    int events_ = 0;
};

class Timer {
   public:
    using Clock = std::chrono::steady_clock;
    Timer(EventLoop& loop, std::function<void()> fire);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires once at that time (or as soon as it can, for one already
    // past), in place of any time set before.
    void At(Clock::time_point when);
    void Cancel();

   private:
    static void OnFire(uv_timer_t* handle);
    uv_timer_t* timer_;
    std::function<void()> fire_;
    bool armed_ = false;
    Clock::time_point due_{};
};
