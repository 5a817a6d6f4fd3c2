#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A request body written to an unnamed file as it arrives, so that a body
// costs disk, not memory. The file has no name: it goes when closed, and
// nothing is left behind by a crash.
class BodySpool {
public:
    // Opens the file in `folder`; false, with errno set, when it cannot.
    bool open(const std::string &folder);
    ~BodySpool();
    BodySpool() = default;
    BodySpool(const BodySpool &) = delete;
    BodySpool &operator=(const BodySpool &) = delete;

    bool isOpen() const { return descriptor_ >= 0; }
    // Appends `size` bytes; false when the disk refused them (full, or the
    // process may write no more).
    bool append(const char *data, std::size_t size);
    std::int64_t size() const { return size_; }
    int descriptor() const { return descriptor_; }
    // Gives up the descriptor: the caller closes it.
    int release();

private:
    int descriptor_ = -1;
    std::int64_t size_ = 0;
};
