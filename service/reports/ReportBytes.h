#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Bytes of one report (the body as received, or the log decoded from it), held
// in memory or in a spool file and read in chunks, so that no reader needs
// them whole.
class ReportBytes {
public:
    virtual ~ReportBytes() = default;
    // How many bytes there are.
    virtual std::int64_t size() const = 0;
    // Copies up to `length` bytes from `offset` into `into`: how many were
    // copied (0 at the end), or -1 when they could not be read.
    virtual std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const = 0;
};

// Bytes held in memory.
std::shared_ptr<const ReportBytes> bytesInMemory(std::string bytes);
// The first `size` bytes of an open file; the descriptor is closed when the
// last reference goes.
std::shared_ptr<const ReportBytes> bytesInFile(int descriptor, std::int64_t size);
// All of them as one string; nothing when they could not be read.
std::optional<std::string> allBytes(const ReportBytes &bytes);
