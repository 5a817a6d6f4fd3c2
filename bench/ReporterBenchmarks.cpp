// The reporter's own costs against their floors, in one run:
// - presenting a log (read, decode, trim, set into the view and paint) against a
//   bare program's read and QPlainTextEdit::setPlainText, at 1 KiB to 64 MiB;
// - the form-value escaping of a 64 MiB log into body bytes against QString::toUtf8;
// - one look for the system's crash dialog, which the reporter makes ten times a
//   second while it waits, against one look for a file, the minimal poll's tick.
// Prints the usual table, then the ratios from the medians of the repetitions.
#include "Crash/CrashLogText.h"
#include "NSAdditions/NSStringAdditions.h"
#include "platform/desktop/QuitRequest.h"
#include "platform/foundation/TextFile.h"
#include "platform/gui/WidgetViews.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

using namespace platform;

namespace {

constexpr qsizetype KiB = 1024;
constexpr qsizetype MiB = 1024 * KiB;
const qsizetype logSizes[] = {KiB, MiB, 16 * MiB, 64 * MiB};
// A log far over what the review window shows whole, against a program that shows the same excerpt.
constexpr qsizetype hugeLogSize = 100 * MiB;

// Frames, exception lines with "&", "=" and "+", text outside ASCII and a memory map.
QByteArray crashLogBytes(qsizetype size)
{
    QByteArray block;
    for (int line = 0; line < 64; ++line) {
        block += QStringLiteral(
                     "%1   com.tolva.Tolva            0x%2 -[TLCallController hangUp:] + %3 (TLCallController.m:%4)\n")
                     .arg(line)
                     .arg(0x4a3c8 + line * 0x40, 8, 16, QLatin1Char('0'))
                     .arg(line * 4)
                     .arg(400 + line)
                     .toUtf8();
        if (line % 8 == 0)
            block += "Exception:  EXC_BAD_ACCESS (0x0001) && codes=KERN_PROTECTION_FAILURE+0x0002\n";
        if (line % 16 == 3)
            block += QStringLiteral("Description: Jörg's call to café «Zürich» failed — retry=3&mode=a+b\n").toUtf8();
        if (line % 16 == 9)
            block += "    0x90000000 -     0x901fffff  libSystem.B.dylib  /usr/lib/libSystem.B.dylib\n";
    }
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() + block.size() <= size)
        bytes += block;
    bytes += QByteArray(size - bytes.size(), 'x');
    return bytes;
}

QTemporaryDir &logFolder()
{
    static QTemporaryDir folder;
    return folder;
}

// One log file per size, written once.
QString logFileOfSize(qsizetype size)
{
    const QString path = logFolder().filePath(QStringLiteral("log-%1").arg(size));
    if (!QFileInfo::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(crashLogBytes(size));
    }
    return path;
}

// A log view like the review window's, on screen.
std::unique_ptr<QPlainTextEdit> logView()
{
    auto view = std::make_unique<QPlainTextEdit>();
    view->setReadOnly(true);
    view->setLineWrapMode(QPlainTextEdit::NoWrap);
    view->setFont(userFixedPitchFontOfSize(11.0));
    view->resize(560, 300);
    view->show();
    QCoreApplication::processEvents();
    return view;
}

void PresentLog(benchmark::State &state)
{
    const QString path = logFileOfSize(state.range(0));
    const std::unique_ptr<QPlainTextEdit> view = logView();
    WidgetTextView textView(view.get());
    for (auto _ : state) {
        std::optional<QString> log = stringWithContentsOfFile(path);
        trimCrashLog(*log);
        textView.setAttributedString({reviewTextForLog(*log, kReviewOmissionFormat), userFixedPitchFontOfSize(11.0)});
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void PresentLogBare(benchmark::State &state)
{
    const QString path = logFileOfSize(state.range(0));
    const std::unique_ptr<QPlainTextEdit> view = logView();
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        view->setPlainText(QString::fromUtf8(file.readAll()));
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The floor for a huge log: the same read, decoding and excerpt (the first and
// the last MiB around one line), set into the view and painted, nothing else.
void PresentExcerptBare(benchmark::State &state)
{
    const QString path = logFileOfSize(state.range(0));
    const std::unique_ptr<QPlainTextEdit> view = logView();
    for (auto _ : state) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QString log = QString::fromUtf8(file.readAll());
        QString excerpt = log.first(kReviewPieceLength);
        excerpt += QStringLiteral("\n[... lines not shown here ...]\n");
        excerpt += log.last(kReviewPieceLength);
        view->setPlainText(excerpt);
        QCoreApplication::processEvents();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

const QString &escapingText()
{
    static const QString text = QString::fromUtf8(crashLogBytes(64 * MiB));
    return text;
}

void EscapeLogIntoBody(benchmark::State &state)
{
    const QString &text = escapingText();
    for (auto _ : state) {
        QByteArray body(NSStringAdditions::formValueByteCount(text), Qt::Uninitialized);
        NSStringAdditions::writeFormValueBytes(body.data(), text);
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

void EscapeLogToUtf8(benchmark::State &state)
{
    const QString &text = escapingText();
    for (auto _ : state) {
        QByteArray bytes = text.toUtf8();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}

// Spaced out as the timers space them, so that each look finds the caches as
// cold as the waiting reporter does.
void LookForCrashDialog(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(100);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QuitRequest::shared().quitApplicationNamed(QStringLiteral("UserNotificationCenter")));
    }
}

void LookForCrashLogFile(benchmark::State &state)
{
    const QString path = logFolder().filePath(QStringLiteral("Tolva.crash.log"));
    for (auto _ : state) {
        state.PauseTiming();
        QThread::msleep(200);
        state.ResumeTiming();
        benchmark::DoNotOptimize(QFileInfo::exists(path));
    }
}

void sizes(benchmark::internal::Benchmark *benchmark)
{
    for (const qsizetype size : logSizes)
        benchmark->Arg(size);
}

BENCHMARK(PresentLog)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(PresentLogBare)->Apply(sizes)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(PresentLog)->Arg(hugeLogSize)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(PresentExcerptBare)->Arg(hugeLogSize)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(EscapeLogIntoBody)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(EscapeLogToUtf8)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(LookForCrashDialog)->Unit(benchmark::kMicrosecond)->Iterations(20)->Repetitions(3);
BENCHMARK(LookForCrashLogFile)->Unit(benchmark::kMicrosecond)->Iterations(10)->Repetitions(3);

// Keeps the median real time of each benchmark, in seconds, by its name without the aggregate.
class MedianReporter final : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name + "/" + run.run_name.args] =
                    run.real_accumulated_time / double(run.iterations);
    }
    std::map<std::string, double> medians;
};

void printSummary(const std::map<std::string, double> &medians)
{
    const auto median = [&](const std::string &name) {
        const auto found = medians.find(name);
        return found == medians.end() ? 0.0 : found->second;
    };
    // Whether any benchmark of that family ran (a filter may leave some out).
    const auto ran = [&](const std::string &family) {
        const auto found = medians.lower_bound(family);
        return found != medians.end() && found->first.rfind(family, 0) == 0;
    };
    const auto present = [&](const char *family, qsizetype size) { return median(family + std::to_string(size)); };

    std::printf("\nSummary (medians):\n");
    if (ran("PresentLog")) {
        std::printf("  presenting a log, against a bare read and setPlainText (goal: at most 1.5x)\n");
        for (const qsizetype size : logSizes) {
            const double ours = present("PresentLog/", size);
            const double bare = present("PresentLogBare/", size);
            std::printf("    %8lld KiB  %9.2f ms  bare %9.2f ms  ratio %5.2f\n", static_cast<long long>(size / KiB),
                        ours * 1e3, bare * 1e3, bare > 0 ? ours / bare : 0.0);
        }
        const double slope = (present("PresentLog/", 64 * MiB) - present("PresentLog/", 16 * MiB)) / 48.0;
        const double bareSlope = (present("PresentLogBare/", 64 * MiB) - present("PresentLogBare/", 16 * MiB)) / 48.0;
        std::printf("    slope from 16 to 64 MiB: %.2f ms per MiB (bare %.2f ms per MiB)\n", slope * 1e3,
                    bareSlope * 1e3);
    }
    if (ran("PresentExcerptBare")) {
        const double ours = present("PresentLog/", hugeLogSize);
        const double bare = present("PresentExcerptBare/", hugeLogSize);
        std::printf(
            "  presenting a 100 MiB log: %.2f ms, showing the same excerpt %.2f ms, ratio %.2f (goal: at most "
            "1.2x)\n",
            ours * 1e3, bare * 1e3, bare > 0 ? ours / bare : 0.0);
    }
    if (ran("EscapeLog")) {
        const double escaping = median("EscapeLogIntoBody/");
        const double toUtf8 = median("EscapeLogToUtf8/");
        std::printf(
            "  escaping a 64 MiB log into body bytes: %.2f ms, QString::toUtf8 %.2f ms, ratio %.2f (goal: at most 2x)\n",
            escaping * 1e3, toUtf8 * 1e3, toUtf8 > 0 ? escaping / toUtf8 : 0.0);
    }
    if (ran("LookFor")) {
        // Ten looks a second while the reporter waits; the minimal poll looks five times a second.
        const double look = median("LookForCrashDialog/");
        const double poll = median("LookForCrashLogFile/");
        std::printf(
            "  looking for the crash dialog: %.1f us a look, %.3f %% of a core at 10 a second (goal: below 1 %%);\n"
            "    the minimal poll's look for a file: %.1f us, %.4f %% of a core at 5 a second\n",
            look * 1e6, look * 10 * 100, poll * 1e6, poll * 5 * 100);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    MedianReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter.medians);
    benchmark::Shutdown();
    return 0;
}
