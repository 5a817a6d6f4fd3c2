#pragma once

#include <utility>

namespace platform {

// A process-wide service reached through one shared instance. Each service
// declares `static Service &realInstance()` (defined beside its real
// implementation); tests install a replacement with ScopedOverride, which
// puts the previous one back when it goes out of scope.
//
// The replacement's slot exists once per process: a service's header declares
// `extern template class SharedService<Service>;` and the library that holds
// the service instantiates it, so an executable and the plug-ins it loads all
// reach the same slot through that library.
template <class Service>
class SharedService {
public:
    static Service &shared()
    {
        Service *replacement = slot();
        return replacement ? *replacement : Service::realInstance();
    }

private:
    template <class>
    friend class ScopedOverride;
    static Service *&slot();
};

template <class Service>
Service *&SharedService<Service>::slot()
{
    static Service *replacement = nullptr;
    return replacement;
}

template <class Service>
class ScopedOverride {
public:
    explicit ScopedOverride(Service &replacement)
        : previous_(std::exchange(SharedService<Service>::slot(), &replacement))
    {
    }
    ~ScopedOverride() { SharedService<Service>::slot() = previous_; }

    ScopedOverride(const ScopedOverride &) = delete;
    ScopedOverride &operator=(const ScopedOverride &) = delete;

private:
    Service *previous_;
};

} // namespace platform
