/*
 * Keeps a request's header fields as a list with one entry per name: adding, setting and reading
 * first look the name up through the same search, which ignores case.
 */
#include "platform/network/UrlRequest.h"

namespace platform {

UrlRequest::UrlRequest(std::optional<Url> url, CachePolicy cachePolicy, double timeoutInterval)
    : url_(std::move(url))
    , cachePolicy_(cachePolicy)
    , timeoutInterval_(timeoutInterval)
{
}

qsizetype UrlRequest::indexOfField(const QString &field) const
{
    for (qsizetype i = 0; i < headers_.size(); ++i)
        if (headers_[i].first.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

// A field already set keeps its place and its first spelling: adding "b" under "ACCEPT" to an
// "Accept" entry holding "a" leaves "Accept" with "a,b", no space after the comma.
void UrlRequest::addValueForHTTPHeaderField(const QString &value, const QString &field)
{
    const qsizetype index = indexOfField(field);
    if (index < 0)
        headers_.append({field, value});
    else
        headers_[index].second += QStringLiteral(",") + value;
}

void UrlRequest::setValueForHTTPHeaderField(const QString &value, const QString &field)
{
    const qsizetype index = indexOfField(field);
    if (index < 0)
        headers_.append({field, value});
    else
        headers_[index].second = value;
}

std::optional<QString> UrlRequest::valueForHTTPHeaderField(const QString &field) const
{
    const qsizetype index = indexOfField(field);
    if (index < 0)
        return std::nullopt;
    return headers_[index].second;
}

} // namespace platform
