#pragma once

#include <functional>

namespace platform {

// Marks the time a modal alert or a synchronous request is up. Sessions nest;
// timers hold their ticks back while any is active.
class ModalSession {
public:
    ModalSession();
    ~ModalSession();
    ModalSession(const ModalSession &) = delete;
    ModalSession &operator=(const ModalSession &) = delete;

    static bool isActive();

    // `handler` runs each time the outermost session ends. The returned id removes it.
    static int addEndHandler(std::function<void()> handler);
    static void removeEndHandler(int id);
};

} // namespace platform
