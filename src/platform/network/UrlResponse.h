#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace platform {

// The answer to a request that reached a server: final URL, status and header fields.
struct UrlResponse {
    QString url;
    int statusCode = 0;
    QList<QPair<QByteArray, QByteArray>> headerFields;
};

} // namespace platform
