#include "front/BodySpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

bool BodySpool::open(const std::string &folder)
{
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor_ >= 0)
        return true;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/.tolva-spool-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    descriptor_ = mkostemp(path.data(), O_CLOEXEC);
    if (descriptor_ < 0)
        return false;
    unlink(path.data());
    return true;
}

BodySpool::~BodySpool()
{
    if (descriptor_ >= 0)
        close(descriptor_);
}

bool BodySpool::append(const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
        size_ += written;
    }
    return true;
}

int BodySpool::release()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}
