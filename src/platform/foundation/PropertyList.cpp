/*
 * Parses a property list with libplist and copies the resulting node tree into Qt values. The
 * input first loses its byte-order mark, then its opening bytes choose the binary or the XML
 * parser. Binary data passes a scan of its string objects before libplist gets it. The conversion
 * is recursive with a depth limit, and the tree is freed once the conversion ends, so the result
 * must not point into it.
 */
#include "platform/foundation/PropertyList.h"

#include <QDateTime>

#include <cmath>
#include <QVariantList>
#include <QVariantMap>

#include <plist/plist.h>

#include <cstdlib>
#include <limits>
#include <memory>

namespace platform {

namespace {

// Bounds the recursion of toVariant, so that deeply nested input cannot use up the stack. The root
// has depth 0 and a node at depth 128 is still converted.
constexpr int maximumDepth = 128;
// Dates in a property list count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 referenceDateOffset = 978307200;

QByteArray withoutByteOrderMark(const QByteArray &data)
{
    return data.startsWith("\xEF\xBB\xBF") ? data.mid(3) : data;
}

// The most significant byte comes first: 01 2C gives 1 * 256 + 44 = 300. The caller must keep the
// range inside the data and the size at 8 or less. The cast to quint8 stops bytes from 0x80 up
// from being sign-extended.
quint64 readBigEndian(const QByteArray &data, qsizetype at, int size)
{
    quint64 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | quint8(data[at + i]);
    return value;
}

// libplist turns a UTF-16 string of a binary list into UTF-8 without noticing
// an embedded U+0000, and its key and string getters then stop on an
// assertion. Such a list is refused before libplist sees it; a real one never
// holds that character.
bool binaryListHasNulInUtf16String(const QByteArray &data)
{
    constexpr qsizetype trailerSize = 32;
    const qsizetype size = data.size();
    if (size < 8 + trailerSize)
        return false; // too short to be read at all; libplist refuses it
    // The last 32 bytes describe the layout: how wide an offset is, how many objects there are and
    // where the table of their offsets starts.
    const qsizetype trailer = size - trailerSize;
    const int offsetSize = quint8(data[trailer + 6]);
    const quint64 objectCount = readBigEndian(data, trailer + 8, 8);
    const quint64 tableOffset = readBigEndian(data, trailer + 24, 8);
    // Dividing instead of multiplying avoids overflow with a huge object count. With the trailer
    // at 100, the table at 90 and offsets of 2 bytes, at most 5 objects fit. Values that fail are
    // left for libplist to judge.
    if (offsetSize < 1 || offsetSize > 8 || tableOffset > quint64(trailer)
        || objectCount > (quint64(trailer) - tableOffset) / quint64(offsetSize))
        return false;
    for (quint64 i = 0; i < objectCount; ++i) {
        const quint64 offset = readBigEndian(data, qsizetype(tableOffset + i * quint64(offsetSize)), offsetSize);
        if (offset >= quint64(trailer))
            continue;
        qsizetype at = qsizetype(offset);
        const quint8 marker = quint8(data[at++]);
        // The high four bits give the object's type, and 6 is a UTF-16 string. Strings of other
        // types are passed over.
        if ((marker >> 4) != 0x6)
            continue;
        quint64 units = marker & 0x0F;
        // The low four bits hold the length up to 14; 15 means that an integer object with the
        // length follows. In 6F 10 14 the byte 10 announces 2^0 = 1 byte, and 14 gives 20 units.
        if (units == 0x0F) {
            if (at >= trailer || (quint8(data[at]) >> 4) != 0x1)
                continue;
            const int countSize = 1 << (quint8(data[at]) & 0x03);
            ++at;
            if (at + countSize > trailer)
                continue;
            units = readBigEndian(data, at, countSize);
            at += countSize;
        }
        // Each unit takes two bytes. Halving the space left, rather than doubling the count,
        // cannot overflow, and it keeps the loop below inside the data.
        if (units > quint64(size - at) / 2)
            continue;
        for (quint64 unit = 0; unit < units; ++unit) {
            // Both bytes of a unit must be zero; "A" is 00 41 and so passes.
            if (data[at + qsizetype(2 * unit)] == 0 && data[at + qsizetype(2 * unit) + 1] == 0)
                return true;
        }
    }
    return false;
}

QString stringOf(plist_t node)
{
    uint64_t length = 0;
    const char *text = plist_get_string_ptr(node, &length);
    if (!text)
        return QString();
    if (length > uint64_t(std::numeric_limits<qsizetype>::max()))
        length = 0;
    return QString::fromUtf8(text, qsizetype(length));
}

// Nullopt means only that the nesting is too deep, and it passes up through each level. A node
// without a Qt counterpart gives an invalid QVariant instead, which does not stop the conversion.
std::optional<QVariant> toVariant(plist_t node, int depth)
{
    if (depth > maximumDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        if (!iterator)
            return map;
        // The caller must free the iterator, also on the early return from inside the loop.
        std::unique_ptr<void, decltype(&std::free)> iteratorOwner(iterator, &std::free);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iterator, &key, &value);
            // A null value marks the end of the dictionary.
            if (!value) {
                std::free(key);
                break;
            }
            // The key is a copy that belongs to this code, while the value stays part of the tree
            // and must not be freed here.
            std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
            std::optional<QVariant> converted = toVariant(value, depth + 1);
            if (!converted)
                return std::nullopt;
            // QVariantMap sorts by key, so the order of the entries in the list is not kept.
            map.insert(QString::fromUtf8(key ? key : ""), *converted);
        }
        return map;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t count = plist_array_get_size(node);
        for (uint32_t i = 0; i < count; ++i) {
            std::optional<QVariant> converted = toVariant(plist_array_get_item(node, i), depth + 1);
            if (!converted)
                return std::nullopt;
            list.append(*converted);
        }
        return list;
    }
    case PLIST_STRING:
    case PLIST_KEY:
        return QVariant(stringOf(node));
    case PLIST_BOOLEAN: {
        uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return QVariant(value != 0);
    }
    case PLIST_UINT: {
        uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // libplist keeps negative integers in two's complement.
        return QVariant(qint64(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return QVariant(value);
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char *bytes = plist_get_data_ptr(node, &length);
        if (!bytes || length > uint64_t(std::numeric_limits<qsizetype>::max()))
            return QVariant(QByteArray());
        // Copies the bytes, because the pointer leads into the node tree.
        return QVariant(QByteArray(bytes, qsizetype(length)));
    }
    case PLIST_DATE: {
        int32_t seconds = 0;
        int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // Binary lists hold the date as a double, which gives back 970999 µs
        // for .971 s: the nearest millisecond, not the one below it.
        const qint64 milliseconds =
            (referenceDateOffset + qint64(seconds)) * 1000 + std::llround(microseconds / 1000.0);
        return QVariant(QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC));
    }
    case PLIST_UID: {
        uint64_t value = 0;
        plist_get_uid_val(node, &value);
        // Unsigned, unlike ordinary integers, which come out as qint64.
        return QVariant(quint64(value));
    }
    default:
        return QVariant();
    }
}

} // namespace

bool isBinaryPropertyList(const QByteArray &data)
{
    return data.startsWith("bplist00");
}

std::optional<QVariant> propertyListFromData(const QByteArray &input, QString *error)
{
    const auto fail = [&](const char *reason) -> std::optional<QVariant> {
        if (error)
            *error = QString::fromLatin1(reason);
        return std::nullopt;
    };
    // The mark has to go first, since the test for a binary list looks at the very first bytes.
    const QByteArray data = withoutByteOrderMark(input);
    if (data.isEmpty())
        return fail("empty property list");
    // libplist takes the length as 32 bits; a larger size would be cut off by the casts below.
    if (data.size() > qsizetype(std::numeric_limits<uint32_t>::max()))
        return fail("property list too large");

    plist_t root = nullptr;
    if (isBinaryPropertyList(data)) {
        if (binaryListHasNulInUtf16String(data))
            return fail("binary property list holds a string with a NUL character");
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
    } else {
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
    }
    if (!root)
        return fail("not a well-formed property list");
    // Frees the whole tree on each return from here on.
    std::unique_ptr<void, decltype(&plist_free)> rootOwner(root, &plist_free);
    std::optional<QVariant> value = toVariant(root, 0);
    if (!value)
        return fail("property list nested too deeply");
    return value;
}

} // namespace platform
