#pragma once

#include <QByteArray>

#include <cstdio>

// Redirects a C stream (stdout or stderr) into a temporary file while it
// lives; text() flushes and returns everything written so far.
class CapturedOutput {
public:
    explicit CapturedOutput(std::FILE *stream);
    ~CapturedOutput();
    CapturedOutput(const CapturedOutput &) = delete;
    CapturedOutput &operator=(const CapturedOutput &) = delete;

    QByteArray text();

private:
    std::FILE *stream_;
    std::FILE *file_;
    int savedDescriptor_;
};
