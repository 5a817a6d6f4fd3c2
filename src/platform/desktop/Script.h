#pragma once

#include <QString>

#include <optional>

namespace platform {

// A script made from its source text. The one form it runs is the quit request
// `tell application "NAME" to quit`, carried out by QuitRequest; any other
// source makes every run fail.
class Script {
public:
    explicit Script(QString source);

    const QString &source() const { return source_; }
    // The run's result read as a boolean, or nullopt when the run failed.
    std::optional<bool> executeAndReturnError() const;

private:
    QString source_;
    // The application the source asks to quit, read on the first run; empty when it asks nothing else.
    mutable std::optional<QString> applicationToQuit_;
};

} // namespace platform
