#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace platform {

// A URL that keeps its text exactly as given. It is made only from a text
// that the original platform accepts: ASCII URL characters, "%" followed by
// two hex digits, at most one "#", and no space or control character.
class Url {
public:
    static std::optional<Url> URLWithString(const QString &text);
    static bool isLegalURLString(const QString &text);

    const QString &absoluteString() const { return text_; }
    QString scheme() const; // the text before the first ":" when it is a scheme, else ""
    // Only for handing a request to Qt's network classes.
    QUrl toQUrl() const { return QUrl(text_, QUrl::StrictMode); }

    bool operator==(const Url &other) const = default;

private:
    explicit Url(QString text) : text_(std::move(text)) {}
    QString text_;
};

} // namespace platform
