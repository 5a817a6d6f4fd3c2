// Url and the service base URL check: a URL keeps its text, its scheme is a
// prefix of it, and a base URL the check accepts is one Qt's strict parser
// reads as an http or https address with a host.
#include "FuzzText.h"

#include "Crash/ServiceBaseURL.h"
#include "platform/foundation/Url.h"

using namespace platform;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietLog::install();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = fuzzText(std::string(reinterpret_cast<const char *>(data), size));
    const std::optional<Url> url = Url::URLWithString(text);
    FUZZ_CHECK(url.has_value() == Url::isLegalURLString(text));
    if (url) {
        FUZZ_CHECK(url->absoluteString() == text);
        const QString scheme = url->scheme();
        FUZZ_CHECK(scheme.isEmpty() || text.startsWith(scheme + QLatin1Char(':')));
        for (const QChar c : text)
            FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7F);
        (void)url->toQUrl();
    }
    if (isUsableServiceBaseURL(text)) {
        FUZZ_CHECK(url.has_value());
        const QUrl parsed(text, QUrl::StrictMode);
        FUZZ_CHECK(parsed.isValid() && !parsed.host().isEmpty());
        const QString scheme = parsed.scheme();
        FUZZ_CHECK(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
        FUZZ_CHECK(text.endsWith(u'/') && !text.contains(u'?') && !text.contains(u'#'));
    }
    return 0;
}
