#pragma once

#include "platform/foundation/Log.h"

#include <QStringList>

// Collects the platform log's lines instead of writing them, while it lives.
class CapturedLog final : public platform::Log {
public:
    CapturedLog() : override_(*this) {}
    void writeLine(const QString &message) override { lines.append(message); }

    QStringList lines;

private:
    platform::ScopedOverride<platform::Log> override_;
};
