/*
 * Collects a body in memory up to a limit and moves it to a nameless file once an append would
 * pass that limit. From then on further bytes go straight to the file. The descriptor is closed by
 * the destructor unless release() handed it over.
 */
#include "front/BodySpool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

BodySpool::BodySpool(std::string folder, std::size_t memoryBytes)
    : folder_(std::move(folder))
    , memoryBytes_(memoryBytes)
{
}

bool BodySpool::open()
{
    const std::string &folder = folder_;
    descriptor_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (descriptor_ >= 0)
        return true;
    // These errors mean that the kernel or file system lacks O_TMPFILE; others, such as a missing
    // folder, would stop the fallback too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return false;
    // A file system without unnamed files: a named one, unlinked at once.
    std::string pattern = folder + "/.tolva-spool-XXXXXX";
    // mkostemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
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
    // With a limit of 10 and 6 bytes held, 5 more make 11: the file is opened, the 6 are written
    // first, then the 5.
    if (descriptor_ < 0 && memory_.size() + size <= memoryBytes_) {
        memory_.append(data, size);
        size_ += static_cast<std::int64_t>(size);
        return true;
    }
    if (descriptor_ < 0) {
        if (!open())
            return false;
        const std::string held = std::move(memory_);
        std::string().swap(memory_);
        if (!write(held.data(), held.size()))
            return false;
    }
    if (!write(data, size))
        return false;
    size_ += static_cast<std::int64_t>(size);
    return true;
}

bool BodySpool::write(const char *data, std::size_t size)
{
    while (size > 0) {
        // One call may take only part of the bytes, so the loop goes on with the rest.
        const ssize_t written = ::write(descriptor_, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Gives -1 while the bytes are in memory. The file position is left at the end of what was
// written.
int BodySpool::release()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}
