#pragma once

#include "platform/foundation/Url.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace platform {

// What a synchronous request sends: the URL (none when the URL text was
// refused), how it treats cached data, its inactivity timeout, the method,
// the header fields in the order they were first added, and the body.
class UrlRequest {
public:
    enum CachePolicy {
        UseProtocolCachePolicy = 0,
        ReloadIgnoringCacheData = 1,
    };

    static constexpr double defaultTimeoutInterval = 60.0;

    UrlRequest() = default;
    explicit UrlRequest(std::optional<Url> url, CachePolicy cachePolicy = UseProtocolCachePolicy,
                        double timeoutInterval = defaultTimeoutInterval);
    static UrlRequest requestWithURL(std::optional<Url> url, CachePolicy cachePolicy, double timeoutInterval)
    {
        return UrlRequest(std::move(url), cachePolicy, timeoutInterval);
    }

    const std::optional<Url> &URL() const { return url_; }
    CachePolicy cachePolicy() const { return cachePolicy_; }
    // Seconds without any data moving before the request gives up; a value of
    // zero or less means the default of 60 seconds.
    double timeoutInterval() const { return timeoutInterval_; }

    const QString &HTTPMethod() const { return method_; }
    void setHTTPMethod(const QString &method) { method_ = method; }

    const QByteArray &HTTPBody() const { return body_; }
    void setHTTPBody(const QByteArray &body) { body_ = body; }

    // How much of the answer's body is read; the rest is left unread and the
    // connection closed. Negative (the default): all of it.
    qint64 maximumAnswerLength() const { return maximumAnswerLength_; }
    void setMaximumAnswerLength(qint64 bytes) { maximumAnswerLength_ = bytes; }

    // Field names compare without regard to case. Adding to a field that is
    // already set appends the value after a comma; setting replaces it.
    void addValueForHTTPHeaderField(const QString &value, const QString &field);
    void setValueForHTTPHeaderField(const QString &value, const QString &field);
    std::optional<QString> valueForHTTPHeaderField(const QString &field) const;
    const QList<QPair<QString, QString>> &allHTTPHeaderFields() const { return headers_; }

private:
    qsizetype indexOfField(const QString &field) const;

    std::optional<Url> url_;
    CachePolicy cachePolicy_ = UseProtocolCachePolicy;
    double timeoutInterval_ = defaultTimeoutInterval;
    QString method_ = QStringLiteral("GET");
    QList<QPair<QString, QString>> headers_;
    QByteArray body_;
    qint64 maximumAnswerLength_ = -1;
};

} // namespace platform
