/*
 * Counts the open sessions and, when the outermost one ends, calls the registered handlers in the
 * order of their ids.
 */
#include "platform/gui/ModalSession.h"

#include <map>

namespace platform {

namespace {

int depth = 0;
// Starts at 1, which leaves 0 free for callers to mean no handler.
int nextHandlerId = 1;

std::map<int, std::function<void()>> &endHandlers()
{
    static std::map<int, std::function<void()>> handlers;
    return handlers;
}

} // namespace

ModalSession::ModalSession()
{
    ++depth;
}

ModalSession::~ModalSession()
{
    if (--depth > 0)
        return;
    // Copy first: a handler may add or remove handlers.
    const auto handlers = endHandlers();
    // An earlier handler may have removed this one, so its id is looked up again.
    for (const auto &[id, handler] : handlers)
        if (endHandlers().count(id))
            handler();
}

bool ModalSession::isActive()
{
    return depth > 0;
}

int ModalSession::addEndHandler(std::function<void()> handler)
{
    const int id = nextHandlerId++;
    endHandlers().emplace(id, std::move(handler));
    return id;
}

void ModalSession::removeEndHandler(int id)
{
    endHandlers().erase(id);
}

} // namespace platform
