#include "base/Progress.h"

#include "base/Cpu.h"

#include <chrono>
#include <exception>
#include <future>
#include <thread>

namespace riapertura::progress {

namespace {

struct Registered {
    std::function<void()> handler;
    std::thread::id thread;
};

Registered& registered() {
    static Registered r;
    return r;
}

} // namespace

void setHandler(std::function<void()> handler) {
    registered() = {std::move(handler), std::this_thread::get_id()};
}

void tick() {
    const Registered& r = registered();
    if (r.handler && r.thread == std::this_thread::get_id())
        r.handler();
    // Called inside the engine's statements: they go on with the vector
    // state clean, whatever the handler (a window's events) left behind.
    cpu::clearUpperVectorState();
}

void whileWorking(const std::function<void()>& work) {
    const Registered& r = registered();
    if (!r.handler || r.thread != std::this_thread::get_id()) {
        work();
        return;
    }
    std::future<void> done = std::async(std::launch::async, work);
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
        r.handler();
    done.get();
}

} // namespace riapertura::progress
