// The escaping members against the obvious alternatives, on a 4 MiB text
// shaped like a crash log. Prints the usual table, then the ratios that
// matter for the upload and the HTML members.
#include "NSAdditions/NSStringAdditions.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>

namespace {

constexpr qsizetype textLength = 4 * 1024 * 1024;

QString repeatedTo(const QString &pattern, qsizetype length)
{
    QString text;
    text.reserve(length + pattern.size());
    while (text.size() < length)
        text += pattern;
    text.truncate(length);
    return text;
}

// ASCII lines with "&", "=" and "+", and now and then some text outside ASCII.
const QString &crashLog()
{
    static const QString text = [] {
        QString block;
        for (int line = 0; line < 64; ++line) {
            block += QStringLiteral("%1   com.tolva.Tolva            0x%2 -[TLCallController hangUp:] + %3 (TLCallController.m:%4)\n")
                         .arg(line)
                         .arg(0x4a3c8 + line * 0x40, 8, 16, QLatin1Char('0'))
                         .arg(line * 4)
                         .arg(400 + line);
            if (line % 8 == 0)
                block += QStringLiteral("Exception:  EXC_BAD_ACCESS (0x0001) && codes=KERN_PROTECTION_FAILURE+0x0002\n");
            if (line % 16 == 3)
                block += QStringLiteral("Description: Jörg's call to café «Zürich» failed — retry=3&mode=a+b\n");
            if (line % 16 == 9)
                block += QStringLiteral("srr0: 0x90009b98 srr1: 0x0200f030 vrsave: 0x00000000 cr: 0x24022444 \"x\" < y > z\n");
        }
        return repeatedTo(block, textLength);
    }();
    return text;
}

const QString &entityDenseText()
{
    static const QString text = repeatedTo(
        QStringLiteral("&lt;a href=&quot;x&amp;y&quot;&gt;caf&#233; &#x263A;&nbsp;&AMP;&copy;done&lt;/a&gt;\n"), textLength);
    return text;
}

const QString &entityFreeText()
{
    static const QString text = QString(crashLog()).replace(QLatin1Char('&'), QLatin1Char('+'));
    return text;
}

void countCharacters(benchmark::State &state, const QString &text)
{
    state.SetItemsProcessed(state.iterations() * text.size());
}

void PlainCopy(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state) {
        QString copy(text.constData(), text.size());
        benchmark::DoNotOptimize(copy.data());
    }
    countCharacters(state, text);
}

void UrlEscaping(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(NSStringAdditions::stringByEncodingURLEscapes(text));
    countCharacters(state, text);
}

void FormValueEncoding(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(NSStringAdditions::stringByEncodingFormValue(text));
    countCharacters(state, text);
}

void QUrlPercentEncoding(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(QUrl::toPercentEncoding(text));
    countCharacters(state, text);
}

void CurlEasyEscape(benchmark::State &state)
{
    const QString &text = crashLog();
    CURL *curl = curl_easy_init();
    for (auto _ : state) {
        // Same start as the others: the string, not its bytes.
        const QByteArray utf8 = text.toUtf8();
        char *escaped = curl_easy_escape(curl, utf8.constData(), int(utf8.size()));
        benchmark::DoNotOptimize(escaped);
        curl_free(escaped);
    }
    curl_easy_cleanup(curl);
    countCharacters(state, text);
}

void HtmlEscaping(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(NSStringAdditions::stringByEscapingForHTML(text));
    countCharacters(state, text);
}

void QtHtmlEscaped(benchmark::State &state)
{
    const QString &text = crashLog();
    for (auto _ : state)
        benchmark::DoNotOptimize(text.toHtmlEscaped());
    countCharacters(state, text);
}

void HtmlUnescapingDense(benchmark::State &state)
{
    const QString &text = entityDenseText();
    for (auto _ : state)
        benchmark::DoNotOptimize(NSStringAdditions::stringByUnescapingFromHTML(text));
    countCharacters(state, text);
}

void HtmlUnescapingEntityFree(benchmark::State &state)
{
    const QString &text = entityFreeText();
    for (auto _ : state)
        benchmark::DoNotOptimize(NSStringAdditions::stringByUnescapingFromHTML(text));
    countCharacters(state, text);
}

BENCHMARK(PlainCopy);
BENCHMARK(UrlEscaping);
BENCHMARK(FormValueEncoding);
BENCHMARK(QUrlPercentEncoding);
BENCHMARK(CurlEasyEscape);
BENCHMARK(HtmlEscaping);
BENCHMARK(QtHtmlEscaped);
BENCHMARK(HtmlUnescapingDense);
BENCHMARK(HtmlUnescapingEntityFree);

// The console table as usual, keeping each benchmark's rate for the ratios.
class RateCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            const auto rate = run.counters.find("items_per_second");
            if (rate != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[QString::fromStdString(run.benchmark_name())] = rate->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    QMap<QString, double> rates;
};

void printRatio(const RateCollector &collector, const char *what, const char *fast, const char *slow, double goal,
                bool atMost = false)
{
    const double a = collector.rates.value(QString::fromLatin1(fast));
    const double b = collector.rates.value(QString::fromLatin1(slow));
    if (a <= 0 || b <= 0)
        return;
    const double ratio = atMost ? b / a : a / b;
    if (goal <= 0) {
        std::printf("%-52s %6.2fx\n", what, ratio);
        return;
    }
    std::printf("%-52s %6.2fx  (goal %s %.0fx) %s\n", what, ratio, atMost ? "at most" : "at least", goal,
                (atMost ? ratio <= goal : ratio >= goal) ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RateCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nCharacters per second:\n");
    for (auto rate = collector.rates.cbegin(); rate != collector.rates.cend(); ++rate)
        std::printf("  %-28s %10.1f M/s\n", qPrintable(rate.key()), rate.value() / 1e6);
    std::printf("\nRatios:\n");
    printRatio(collector, "URL escaping / QUrl::toPercentEncoding", "UrlEscaping", "QUrlPercentEncoding", 4);
    printRatio(collector, "URL escaping / curl_easy_escape", "UrlEscaping", "CurlEasyEscape", 8);
    printRatio(collector, "plain copy / URL escaping", "UrlEscaping", "PlainCopy", 0, true);
    printRatio(collector, "form value encoding / QUrl::toPercentEncoding", "FormValueEncoding", "QUrlPercentEncoding", 0);
    printRatio(collector, "HTML escaping / QString::toHtmlEscaped", "HtmlEscaping", "QtHtmlEscaped", 2);
    printRatio(collector, "plain copy / entity-free unescaping", "HtmlUnescapingEntityFree", "PlainCopy", 4, true);
    printRatio(collector, "plain copy / entity-dense unescaping", "HtmlUnescapingDense", "PlainCopy", 0, true);
    return 0;
}
