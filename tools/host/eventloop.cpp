#include "tools/host/eventloop.h"

#include <stdexcept>

namespace {

// libuv frees nothing itself: a closed handle is deleted once libuv has
// let go of it, which may be a pass after its owner is gone.
template <typename Handle>
void CloseAndDelete(Handle* handle) {
    handle->data = nullptr;
    uv_close(reinterpret_cast<uv_handle_t*>(handle),
             [](uv_handle_t* closed) { delete reinterpret_cast<Handle*>(closed); });
}

}  // namespace

EventLoop::EventLoop() {
    if (uv_loop_init(&loop_) != 0) throw std::runtime_error("no event loop");
}

EventLoop::~EventLoop() {
    if (check_) CloseAndDelete(check_);
    uv_run(&loop_, UV_RUN_DEFAULT);
    uv_loop_close(&loop_);
}

void EventLoop::Run() { uv_run(&loop_, UV_RUN_DEFAULT); }

void EventLoop::Stop() { uv_stop(&loop_); }

void EventLoop::AfterEachPass(std::function<void()> work) {
    afterPass_ = std::move(work);
    if (check_) return;
    check_ = new uv_check_t;
    uv_check_init(&loop_, check_);
    check_->data = this;
    uv_check_start(check_, [](uv_check_t* handle) { static_cast<EventLoop*>(handle->data)->afterPass_(); });
    // The pass's work alone is no reason for the loop to go on.
    uv_unref(reinterpret_cast<uv_handle_t*>(check_));
}

Watch::Watch(EventLoop& loop, int fd, Handler handler) : poll_(new uv_poll_t), handler_(std::move(handler)) {
    if (uv_poll_init(loop.Loop(), poll_, fd) != 0) {
        delete poll_;
        throw std::runtime_error("the event loop cannot watch descriptor " + std::to_string(fd));
    }
    poll_->data = this;
}

Watch::~Watch() { Close(); }

void Watch::Close() {
    if (!poll_) return;
    CloseAndDelete(poll_);
    poll_ = nullptr;
    events_ = 0;
}

void Watch::Want(bool readable, bool writable) {
    if (!poll_) return;
    int events = (readable ? UV_READABLE : 0) | (writable ? UV_WRITABLE : 0);
    if (events == events_) return;
    events_ = events;
    if (events)
        uv_poll_start(poll_, events, OnReady);
    else
        uv_poll_stop(poll_);
}

void Watch::OnReady(uv_poll_t* handle, int status, int events) {
    auto* watch = static_cast<Watch*>(handle->data);
    if (!watch) return;
    if (status < 0) {
        watch->events_ = 0;  // libuv has stopped the handle
        watch->handler_(true, true);
        return;
    }
    watch->handler_((events & (UV_READABLE | UV_DISCONNECT)) != 0, (events & UV_WRITABLE) != 0);
}

Timer::Timer(EventLoop& loop, std::function<void()> fire) : timer_(new uv_timer_t), fire_(std::move(fire)) {
    uv_timer_init(loop.Loop(), timer_);
    timer_->data = this;
}

Timer::~Timer() { CloseAndDelete(timer_); }

void Timer::At(Clock::time_point when) {
    if (armed_ && when == due_) return;
    armed_ = true;
    due_ = when;
    // libuv counts from the time its pass began; from now, rounded up, the
    // timer never fires before its time.
    uv_update_time(timer_->loop);
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    uv_timer_start(timer_, OnFire, ms > 0 ? static_cast<std::uint64_t>(ms) : 0, 0);
}

void Timer::Cancel() {
    if (!armed_) return;
    armed_ = false;
    uv_timer_stop(timer_);
}

void Timer::OnFire(uv_timer_t* handle) {
    auto* timer = static_cast<Timer*>(handle->data);
    if (!timer) return;
    timer->armed_ = false;
    timer->fire_();
}
