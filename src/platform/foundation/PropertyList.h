#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace platform {

// Reads an XML or binary property list into Qt values: dictionaries become
// QVariantMap, arrays QVariantList, strings QString, integers qint64, reals
// double, booleans bool, data QByteArray and dates QDateTime (UTC). A leading
// UTF-8 byte-order mark is skipped. Returns nullopt, with a short reason in
// `error` when given, for anything that is not a well-formed property list.
std::optional<QVariant> propertyListFromData(const QByteArray &data, QString *error = nullptr);

// Whether the bytes start like a binary property list.
bool isBinaryPropertyList(const QByteArray &data);

} // namespace platform
