#include "platform/foundation/PropertyListWriter.h"

#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <memory>

namespace platform {

namespace {

// Dates in a property list count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateOffset = 978307200;

struct NodeFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeFree>;

Node nodeFor(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QVariantMap: {
        Node dictionary(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            Node item = nodeFor(it.value());
            if (!item || it.key().contains(QChar(0)))
                return nullptr;
            plist_dict_set_item(dictionary.get(), it.key().toUtf8().constData(), item.release());
        }
        return dictionary;
    }
    case QMetaType::QVariantList: {
        Node array(plist_new_array());
        for (const QVariant &element : value.toList()) {
            Node item = nodeFor(element);
            if (!item)
                return nullptr;
            plist_array_append_item(array.get(), item.release());
        }
        return array;
    }
    case QMetaType::QString: {
        // libplist takes a C string: a U+0000 would silently cut it short.
        const QString text = value.toString();
        if (text.contains(QChar(0)))
            return nullptr;
        return Node(plist_new_string(text.toUtf8().constData()));
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return Node(plist_new_data(bytes.constData(), uint64_t(bytes.size())));
    }
    case QMetaType::QDateTime: {
        const qint64 milliseconds = value.toDateTime().toMSecsSinceEpoch() - referenceDateOffset * 1000;
        // Whole seconds toward minus infinity, so that the microseconds stay positive.
        qint64 seconds = milliseconds / 1000;
        qint64 rest = milliseconds % 1000;
        if (rest < 0) {
            --seconds;
            rest += 1000;
        }
        return Node(plist_new_date(int32_t(seconds), int32_t(rest * 1000)));
    }
    case QMetaType::Bool:
        return Node(plist_new_bool(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return Node(plist_new_uint(uint64_t(value.toLongLong())));
    default:
        return nullptr;
    }
}

} // namespace

QByteArray binaryPropertyListData(const QVariant &value)
{
    const Node root = nodeFor(value);
    if (!root)
        return {};
    char *bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    if (!bytes)
        return {};
    // Copies the bytes, as the buffer belongs to libplist and has to go back through its own free
    // function.
    QByteArray data(bytes, qsizetype(length));
    plist_to_bin_free(bytes);
    return data;
}

} // namespace platform
