#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A request body written to an unnamed file as it arrives, so that a large
// body costs disk, not memory. The file has no name: it goes when closed, and
// nothing is left behind by a crash. The first `memoryBytes` stay in memory
// and need no file at all: most bodies are small, and a file written beside
// the database is flushed with each of the database's commits.
class BodySpool {
public:
    explicit BodySpool(std::string folder = {}, std::size_t memoryBytes = 0);
    // Opens the file in the folder at once; false, with errno set, when it cannot.
    bool open();
    ~BodySpool();
    BodySpool(const BodySpool &) = delete;
    BodySpool &operator=(const BodySpool &) = delete;

    // Whether the bytes are in a file rather than in memory.
    bool isOpen() const { return descriptor_ >= 0; }
    // Appends `size` bytes; false when the disk refused them (full, or the
    // process may write no more).
    bool append(const char *data, std::size_t size);
    std::int64_t size() const { return size_; }
    int descriptor() const { return descriptor_; }
    // The bytes while they are all in memory.
    const std::string &inMemory() const { return memory_; }
    // Gives up the descriptor: the caller closes it.
    int release();

private:
    bool write(const char *data, std::size_t size);

    std::string folder_;
    std::size_t memoryBytes_ = 0;
    std::string memory_;
    int descriptor_ = -1;
    std::int64_t size_ = 0;
};
