#pragma once

#include <utility>

// A process-wide service reached through one shared instance. Each service
// declares `static Service &realInstance()` (defined beside its real
// implementation); tests install a replacement with ScopedOverride, which
// puts the previous one back when it goes out of scope.
template <class Service>
class SharedService {
public:
    static Service &shared()
    {
        Service *replacement = slot();
        return replacement ? *replacement : Service::realInstance();
    }

private:
    template <class> friend class ScopedOverride;
    static Service *&slot()
    {
        static Service *replacement = nullptr;
        return replacement;
    }
};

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
