#include "Crash/PendingReportWriter.h"

#include "Crash/PendingFolder.h"

#include "Crash/PendingReports.h"
#include "platform/foundation/PrivateFiles.h"

#include <QByteArray>
#include <QStringList>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace platform;

namespace {

// Dates in a property list count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateOffset = 978307200;
constexpr qint64 kFormat = 1;
// How much of a field is made UTF-8 at a time.
constexpr qsizetype kPieceUnits = 256 * 1024;

// Buffered writes to the descriptor, with the position of every byte.
class Output {
public:
    Output(int descriptor, quint64 limit) : descriptor_(descriptor), limit_(limit) { buffer_.reserve(kBufferSize); }

    quint64 position() const { return written_ + quint64(buffer_.size()); }
    // Whether more than the limit was asked to be written.
    bool overLimit() const { return overLimit_; }
    bool append(const char *bytes, qsizetype length)
    {
        if (position() + quint64(length) > limit_) {
            overLimit_ = true;
            errno = EFBIG;
            return false;
        }
        if (buffer_.size() + length > kBufferSize && !flush())
            return false;
        if (length >= kBufferSize)
            return writeAll(bytes, length);
        buffer_.append(bytes, length);
        return true;
    }
    bool append(const QByteArray &bytes) { return append(bytes.constData(), bytes.size()); }
    bool appendByte(unsigned char byte) { return append(reinterpret_cast<const char *>(&byte), 1); }
    bool appendBigEndian(quint64 value, int size)
    {
        char bytes[8];
        for (int i = 0; i < size; ++i)
            bytes[i] = char(value >> (8 * (size - 1 - i)));
        return append(bytes, size);
    }
    bool flush()
    {
        const bool written = writeAll(buffer_.constData(), buffer_.size());
        buffer_.clear();
        return written;
    }
    // Writes over bytes already written: the buffer must be flushed.
    bool writeAt(quint64 offset, const char *bytes, size_t length)
    {
        while (length > 0) {
            const ssize_t count = ::pwrite(descriptor_, bytes, length, off_t(offset));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            bytes += count;
            offset += quint64(count);
            length -= size_t(count);
        }
        return true;
    }

private:
    static constexpr qsizetype kBufferSize = 1024 * 1024;

    bool writeAll(const char *bytes, qsizetype length)
    {
        while (length > 0) {
            const ssize_t count = ::write(descriptor_, bytes, size_t(length));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            bytes += count;
            length -= count;
            written_ += quint64(count);
        }
        return true;
    }

    int descriptor_;
    quint64 limit_;
    bool overLimit_ = false;
    QByteArray buffer_;
    quint64 written_ = 0;
};

// The marker of an object of `kind` (the high four bits) and `count`, with a
// following integer object when the count does not fit into four bits.
bool appendMarker(Output &out, unsigned kind, quint64 count)
{
    if (count < 15)
        return out.appendByte(static_cast<unsigned char>(kind << 4 | count));
    if (!out.appendByte(static_cast<unsigned char>(kind << 4 | 0xF)))
        return false;
    if (count <= 0xFF)
        return out.appendByte(0x10) && out.appendBigEndian(count, 1);
    if (count <= 0xFFFF)
        return out.appendByte(0x11) && out.appendBigEndian(count, 2);
    if (count <= 0xFFFFFFFFu)
        return out.appendByte(0x12) && out.appendBigEndian(count, 4);
    return out.appendByte(0x13) && out.appendBigEndian(count, 8);
}

bool appendString(Output &out, const QString &text)
{
    bool ascii = true;
    for (const QChar unit : text)
        ascii = ascii && unit.unicode() < 0x80;
    if (ascii)
        return appendMarker(out, 0x5, quint64(text.size())) && out.append(text.toLatin1());
    if (!appendMarker(out, 0x6, quint64(text.size())))
        return false;
    QByteArray units(text.size() * 2, Qt::Uninitialized);
    qToBigEndian<quint16>(text.utf16(), text.size(), units.data());
    return out.append(units);
}

bool appendInteger(Output &out, qint64 value)
{
    if (value >= 0 && value <= 0xFF)
        return out.appendByte(0x10) && out.appendBigEndian(quint64(value), 1);
    return out.appendByte(0x13) && out.appendBigEndian(quint64(value), 8);
}

bool appendDate(Output &out, const QDateTime &time)
{
    const double seconds = double(time.toMSecsSinceEpoch() - kReferenceDateOffset * 1000) / 1000.0;
    quint64 bits = 0;
    std::memcpy(&bits, &seconds, sizeof bits);
    return out.appendByte(0x33) && out.appendBigEndian(bits, 8);
}

// The text as UTF-8 data, a piece at a time (never splitting a surrogate
// pair), the length written last over the room kept for it.
bool appendTextAsData(Output &out, const QString &text)
{
    if (!out.appendByte(0x4F) || !out.appendByte(0x13))
        return false;
    const quint64 lengthAt = out.position();
    if (!out.appendBigEndian(0, 8))
        return false;
    const quint64 start = out.position();
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = qMin(from + kPieceUnits, text.size());
        if (to < text.size() && text.at(to - 1).isHighSurrogate() && text.at(to).isLowSurrogate())
            --to;
        if (!out.append(QStringView(text).sliced(from, to - from).toUtf8()))
            return false;
        from = to;
    }
    const quint64 length = out.position() - start;
    if (!out.flush())
        return false;
    char bytes[8];
    qToBigEndian<quint64>(length, bytes);
    return out.writeAt(lengthAt, bytes, sizeof bytes);
}

// The objects of the file in the order they are written; the root dictionary is the first.
bool writeReport(Output &out, const CrashReport &report)
{
    QStringList rootKeys = {QStringLiteral("Format"), QStringLiteral("ReportId"), QStringLiteral("Created"),
                            QStringLiteral("Language"), QStringLiteral("Fields")};
    if (report.clientVersion)
        rootKeys.append(QStringLiteral("ClientVersion"));
    const QStringList fieldNames = report.fields.keys();
    // Object numbers: 0 the root, then its keys, then its values in the same
    // order (the fields' dictionary among them), then the fields' names and data.
    const qsizetype rootCount = rootKeys.size();
    const qsizetype fieldsObject = 1 + rootCount + rootKeys.indexOf(QStringLiteral("Fields"));
    const qsizetype firstFieldObject = 1 + 2 * rootCount;
    const qsizetype objectCount = firstFieldObject + 2 * fieldNames.size();
    if (objectCount > 0xFF) {
        errno = EOVERFLOW;
        return false;
    }

    QList<quint64> offsets;
    const auto begin = [&] { offsets.append(out.position()); };
    if (!out.append("bplist00", 8))
        return false;

    begin();
    if (!appendMarker(out, 0xD, quint64(rootCount)))
        return false;
    for (qsizetype i = 0; i < 2 * rootCount; ++i)
        if (!out.appendBigEndian(quint64(1 + i), 1))
            return false;
    for (const QString &key : std::as_const(rootKeys)) {
        begin();
        if (!appendString(out, key))
            return false;
    }
    for (const QString &key : std::as_const(rootKeys)) {
        begin();
        bool written = true;
        if (key == QLatin1String("Format"))
            written = appendInteger(out, kFormat);
        else if (key == QLatin1String("ReportId"))
            written = appendString(out, report.reportId);
        else if (key == QLatin1String("Created"))
            written = appendDate(out, report.created);
        else if (key == QLatin1String("Language"))
            written = appendString(out, report.language);
        else if (key == QLatin1String("ClientVersion"))
            written = appendString(out, *report.clientVersion);
        else if (key == QLatin1String("Fields")) {
            written = appendMarker(out, 0xD, quint64(fieldNames.size()));
            for (qsizetype i = 0; written && i < 2 * fieldNames.size(); ++i)
                written = out.appendBigEndian(quint64(firstFieldObject + i), 1);
        }
        if (!written)
            return false;
    }
    Q_ASSERT(offsets.size() == firstFieldObject && fieldsObject < firstFieldObject);
    for (const QString &name : fieldNames) {
        begin();
        if (!appendString(out, name))
            return false;
    }
    for (const QString &name : fieldNames) {
        begin();
        if (!appendTextAsData(out, report.fields.value(name)))
            return false;
    }

    // The offset table and the trailer: 8-byte offsets, 1-byte references.
    const quint64 tableOffset = out.position();
    for (const quint64 offset : std::as_const(offsets))
        if (!out.appendBigEndian(offset, 8))
            return false;
    const char unused[6] = {};
    return out.append(unused, 6) && out.appendByte(8) && out.appendByte(1)
        && out.appendBigEndian(quint64(objectCount), 8) && out.appendBigEndian(0, 8)
        && out.appendBigEndian(tableOffset, 8) && out.flush();
}

} // namespace

bool writePendingReportFile(const PendingFolder &folder, const QString &name, const CrashReport &report,
                            qint64 maximumBytes, QString *error, bool *tooLarge)
{
    // Every unit of a field is at least one byte of the file: a report that
    // is too large by that count is not written at all.
    qint64 units = 0;
    for (const QString &field : report.fields)
        units += field.size();
    if (units > maximumBytes) {
        if (tooLarge)
            *tooLarge = true;
        if (error)
            *error = QStringLiteral("%1: too large").arg(folder.pathOf(name));
        return false;
    }
    bool overLimit = false;
    const bool written = folder.write(
        name,
        [&](int descriptor) {
            Output out(descriptor, quint64(qMax<qint64>(0, maximumBytes)));
            const bool whole = writeReport(out, report);
            overLimit = out.overLimit();
            return whole;
        },
        error);
    if (tooLarge)
        *tooLarge = overLimit;
    return written;
}
