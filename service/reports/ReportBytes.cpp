/*
 * Gives access to a report's bytes through one interface, whether they lie in memory or in an open
 * file. Both readAt versions return the count read, 0 at or past the end and -1 on failure, and
 * clip a request at size(). allBytes builds on that to fetch the whole content.
 */
#include "reports/ReportBytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

class BytesInMemory final : public ReportBytes {
public:
    explicit BytesInMemory(std::string bytes) : bytes_(std::move(bytes)) {}

    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const override
    {
        if (offset < 0 || length < 0)
            return -1;
        // Tested before the subtraction below, which would turn negative and reach memcpy as a
        // huge size.
        if (offset >= size())
            return 0;
        const std::int64_t copied = std::min(length, size() - offset);
        std::memcpy(into, bytes_.data() + offset, static_cast<size_t>(copied));
        return copied;
    }

private:
    const std::string bytes_;
};

class BytesInFile final : public ReportBytes {
public:
    BytesInFile(int descriptor, std::int64_t size) : descriptor_(descriptor), size_(size) {}
    ~BytesInFile() override
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    // A copy would close the same descriptor a second time.
    BytesInFile(const BytesInFile &) = delete;
    BytesInFile &operator=(const BytesInFile &) = delete;

    std::int64_t size() const override { return size_; }

    // pread keeps no file position, so readers on several threads do not disturb each other.
    std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const override
    {
        if (descriptor_ < 0 || offset < 0 || length < 0)
            return -1;
        if (offset >= size_)
            return 0;
        // `size_` is what the creator announced; anything a longer file holds beyond it is not
        // read.
        const std::int64_t wanted = std::min(length, size_ - offset);
        std::int64_t copied = 0;
        while (copied < wanted) {
            const ssize_t read = ::pread(descriptor_, into + copied, static_cast<size_t>(wanted - copied),
                                         static_cast<off_t>(offset + copied));
            if (read < 0 && errno == EINTR)
                continue;
            // An error drops what was copied so far: the caller gets -1, not a partial count.
            if (read < 0)
                return -1;
            // The file is shorter than announced: what it had is all there is.
            if (read == 0)
                return copied > 0 ? copied : -1;
            copied += read;
        }
        return copied;
    }

private:
    const int descriptor_;
    const std::int64_t size_;
};

} // namespace

std::shared_ptr<const ReportBytes> bytesInMemory(std::string bytes)
{
    return std::make_shared<BytesInMemory>(std::move(bytes));
}

// Takes over `descriptor`, which is closed when the last pointer to the object goes. A negative
// one is accepted, and reads then give -1.
std::shared_ptr<const ReportBytes> bytesInFile(int descriptor, std::int64_t size)
{
    return std::make_shared<BytesInFile>(descriptor, size);
}

std::optional<std::string> allBytes(const ReportBytes &bytes)
{
    std::string all(static_cast<size_t>(std::max<std::int64_t>(bytes.size(), 0)), '\0');
    std::int64_t copied = 0;
    while (copied < bytes.size()) {
        const std::int64_t read = bytes.readAt(copied, all.data() + copied, bytes.size() - copied);
        // An end before size() is a failure too; otherwise the missing tail would be returned as
        // the zero bytes it was filled with.
        if (read <= 0)
            return std::nullopt;
        copied += read;
    }
    return all;
}
