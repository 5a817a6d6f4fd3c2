#pragma once

#include "Log.h"

#include <QStringList>

// Collects the platform log's lines instead of writing them, while it lives.
class CapturedLog final : public Log {
public:
    CapturedLog() : override_(*this) {}
    void writeLine(const QString &message) override { lines.append(message); }

    QStringList lines;

private:
    ScopedOverride<Log> override_;
};
