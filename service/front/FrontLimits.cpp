#include "front/FrontLimits.h"

#include <sys/resource.h>

#include <algorithm>

std::size_t connectionLimitForOpenFiles(std::size_t wanted)
{
    rlimit files = {};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return std::min<std::size_t>(wanted, 900);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // Each connection may hold a spool file besides its socket; and there is
    // room for the database, the listening socket and the like.
    constexpr rlim_t kept = 64;
    if (files.rlim_cur == RLIM_INFINITY || files.rlim_cur > 2 * wanted + kept)
        return wanted;
    return files.rlim_cur > kept ? static_cast<std::size_t>((files.rlim_cur - kept) / 2) : 1;
}
