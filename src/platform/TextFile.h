#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The whole file's bytes; nullopt when it cannot be opened or read.
std::optional<QByteArray> dataWithContentsOfFile(const QString &path);

// The whole file as text: UTF-16 in the order of its byte-order mark when it
// starts with one, else UTF-8 when the bytes are valid UTF-8 (a UTF-8 mark is
// dropped), else Latin-1, so that any readable file gives text. Nullopt when
// the file cannot be read.
std::optional<QString> stringWithContentsOfFile(const QString &path);

// The decoding above, on bytes already read.
QString stringFromFileBytes(const QByteArray &bytes);

// The bytes as ASCII text; nullopt when one of them is above 0x7F.
std::optional<QString> stringFromASCIIBytes(const QByteArray &bytes);
