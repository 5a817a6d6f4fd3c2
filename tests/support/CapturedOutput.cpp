/*
 * Swaps the descriptor beneath the stream and leaves the stream itself alone, so code that writes
 * to it needs no change and the destructor can put the old target back.
 */
#include "CapturedOutput.h"

#include <unistd.h>

CapturedOutput::CapturedOutput(std::FILE *stream) : stream_(stream), file_(std::tmpfile())
{
    std::fflush(stream_);
    savedDescriptor_ = dup(fileno(stream_));
    dup2(fileno(file_), fileno(stream_));
}

CapturedOutput::~CapturedOutput()
{
    std::fflush(stream_);
    dup2(savedDescriptor_, fileno(stream_));
    close(savedDescriptor_);
    std::fclose(file_);
}

QByteArray CapturedOutput::text()
{
    std::fflush(stream_);
    QByteArray bytes;
    const long end = std::ftell(file_);
    std::rewind(file_);
    bytes.resize(end > 0 ? end : 0);
    if (!bytes.isEmpty())
        bytes.resize(qsizetype(std::fread(bytes.data(), 1, size_t(bytes.size()), file_)));
    // Both descriptors share one file offset, so the rewind and read also moved the place where
    // the stream writes next.
    std::fseek(file_, 0, SEEK_END);
    return bytes;
}
