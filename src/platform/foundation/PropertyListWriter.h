#pragma once

#include <QByteArray>
#include <QVariant>

namespace platform {

// Writes Qt values as a binary property list, the counterpart of
// propertyListFromData: QVariantMap becomes a dictionary, QVariantList an
// array, QString a string, QByteArray data, QDateTime a date (to the
// millisecond), integers and booleans themselves. Returns an empty array for a
// value of any other type, or a string or key holding U+0000, anywhere in it.
QByteArray binaryPropertyListData(const QVariant &value);

} // namespace platform
