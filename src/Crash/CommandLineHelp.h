#pragma once

#include <QStringList>

#include <optional>

// What the reporter prints for "--help" or "--version" among its arguments
// (those that are not "-Key value" pairs); nullopt when neither is there and
// the reporter runs as usual.
std::optional<QString> commandLineHelpText(const QStringList &otherArguments);
