// The store's behaviour, the same on both back ends.
#include "store/ReportStore.h"
#include "SharedPostgres.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

enum class Backend { Sqlite, Postgres };

Report makeReport(std::string description, std::optional<std::string> log, std::string version = "2.5.0.154",
                  std::string receivedAt = "2026-03-01T10:00:00Z")
{
    Report report;
    report.receivedAt = std::move(receivedAt);
    report.clientVersion = std::move(version);
    report.language = "en";
    report.description = std::move(description);
    report.signature = crashSignature(log ? &*log : nullptr, defaultSystemLibraries());
    if (log)
        report.log = bytesInMemory(std::move(*log));
    report.rawBody = bytesInMemory("desc=&log=");
    return report;
}

// The bytes, read whole; nothing without them.
std::optional<std::string> bytesOf(const std::shared_ptr<const ReportBytes> &bytes)
{
    return bytes ? allBytes(*bytes) : std::nullopt;
}

std::string crashLog(const std::string &exception, const std::string &frame)
{
    return "Exception:  " + exception + "\n\nThread 0 Crashed:\n0   com.tolva.Tolva  0x0003b2f4 " + frame + " + 12\n";
}

ReportFilter filter(std::string search, std::string version = "", std::string from = "", std::string to = "")
{
    ReportFilter made;
    made.search = std::move(search);
    made.clientVersion = std::move(version);
    made.fromDate = std::move(from);
    made.toDate = std::move(to);
    return made;
}

class ReportStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::string database = directory_.filePath("reports.sqlite").toStdString();
        if (GetParam() == Backend::Postgres) {
            TemporaryPostgres &postgres = sharedPostgres();
            if (postgres.isMissing())
                GTEST_SKIP() << postgres.problem();
            ASSERT_TRUE(postgres.isRunning()) << postgres.problem();
            const std::optional<std::string> uri = postgres.newDatabase();
            ASSERT_TRUE(uri) << postgres.problem();
            database = *uri;
        }
        std::string error;
        store_ = openReportStore(database, &error);
        ASSERT_TRUE(store_) << error;
    }

    std::int64_t add(const Report &report)
    {
        const AddResult result = store_->add(report);
        EXPECT_EQ(result.outcome, AddOutcome::Stored);
        return result.number;
    }

    std::vector<std::int64_t> numbers(const ReportFilter &filter, ReportOrder order = ReportOrder::NewestFirst,
                                      int page = 1)
    {
        std::vector<std::int64_t> found;
        for (const ReportSummary &summary : store_->reports(filter, order, page).items)
            found.push_back(summary.number);
        return found;
    }

    QTemporaryDir directory_;
    std::unique_ptr<ReportStore> store_;
};

} // namespace

TEST_P(ReportStoreTest, KeepsEveryFieldExactly)
{
    Report report = makeReport(std::string("caf\xc3\xa9 \xe2\x80\xae a\0b", 12),
                               std::string("log\0with NUL\n\xf0\x9f\x92\xa5", 17));
    report.bugReportHeader = "Tolva";
    report.rawBody = bytesInMemory(std::string("desc=%00&\xff\xfe", 10));
    report.reportId = "5f0c1d9e-8a1b-4c55-9e0f-0123456789ab";
    EXPECT_EQ(add(report), 1);
    Report bare = makeReport("", std::nullopt);
    bare.description.reset();
    EXPECT_EQ(add(bare), 2);

    const std::optional<Report> first = store_->find(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->description, report.description);
    EXPECT_EQ(bytesOf(first->log), bytesOf(report.log));
    EXPECT_EQ(bytesOf(first->rawBody), bytesOf(report.rawBody));
    EXPECT_EQ(first->bugReportHeader, "Tolva");
    EXPECT_EQ(first->reportId, report.reportId);
    EXPECT_EQ(first->clientVersion, "2.5.0.154");
    EXPECT_EQ(first->receivedAt, "2026-03-01T10:00:00Z");
    ASSERT_TRUE(first->signature);
    EXPECT_EQ(first->signature->id, report.signature->id);

    const std::optional<Report> latest = store_->latest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->number, 2);
    EXPECT_EQ(latest->description, std::nullopt);
    EXPECT_EQ(latest->log, nullptr);
    EXPECT_EQ(latest->bugReportHeader, std::nullopt);
    EXPECT_FALSE(store_->find(3));

    // The list reads sizes, not bodies.
    const ListPage<ReportSummary> list = store_->reports({}, ReportOrder::OldestFirst, 1);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].logBytes, 17);
    EXPECT_EQ(list.items[0].bodyBytes, 10);
    EXPECT_EQ(list.items[0].descriptionStart, report.description);
    EXPECT_EQ(list.items[1].logBytes, std::nullopt);
    EXPECT_EQ(list.items[1].descriptionStart, std::nullopt);
}

TEST_P(ReportStoreTest, StoresAReportIdOnceAndNumbersWithoutGaps)
{
    Report report = makeReport("first", "log");
    report.reportId = "id-1";
    EXPECT_EQ(add(report), 1);
    report.description = "the same report again";
    const AddResult repeat = store_->add(report);
    EXPECT_EQ(repeat.outcome, AddOutcome::AlreadyStored);
    EXPECT_EQ(repeat.number, 1);

    report.reportId = "id-2";
    EXPECT_EQ(add(report), 2);
    // Without an id, every request is a report of its own.
    report.reportId.reset();
    EXPECT_EQ(add(report), 3);
    EXPECT_EQ(add(report), 4);
    EXPECT_EQ(store_->find(1)->description, "first");
    EXPECT_EQ(store_->reports({}, ReportOrder::NewestFirst, 1).totalItems, 4);
}

TEST_P(ReportStoreTest, GroupsReportsBySignature)
{
    const std::string nilCall = crashLog("EXC_BAD_ACCESS (0x0001)", "-[TLCallController hangUp:]");
    add(makeReport("a", nilCall, "2.5.0.79", "2026-01-05T08:00:00Z"));
    add(makeReport("b", crashLog("EXC_BAD_INSTRUCTION (0x0002)", "TLAudioThreadMain"), "2.5.0.154",
                   "2026-01-06T08:00:00Z"));
    add(makeReport("c", nilCall, "2.5.0.154", "2026-01-07T08:00:00Z"));
    add(makeReport("d", nilCall, "2.5.0.79", "2026-01-08T08:00:00Z"));
    Report old = makeReport("e", "no signature yet");
    old.signature.reset();
    add(old);

    const ListPage<SignatureSummary> groups = store_->signatures({}, SignatureOrder::MostReports, 1);
    EXPECT_EQ(groups.totalItems, 3);
    ASSERT_EQ(groups.items.size(), 3u);
    const SignatureSummary &top = groups.items[0];
    ASSERT_TRUE(top.signature);
    EXPECT_EQ(top.signature->text, "EXC_BAD_ACCESS (0x0001)\ncom.tolva.Tolva -[TLCallController hangUp:]");
    EXPECT_EQ(top.reportCount, 3);
    EXPECT_EQ(top.firstSeen, "2026-01-05T08:00:00Z");
    EXPECT_EQ(top.lastSeen, "2026-01-08T08:00:00Z");
    EXPECT_EQ(top.clientVersions, (std::vector<std::string>{"2.5.0.154", "2.5.0.79"}));
    EXPECT_EQ(top.newestReport, 4);

    // Newest activity first by default; the rows without a signature form a group.
    const ListPage<SignatureSummary> byLastSeen = store_->signatures({}, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(byLastSeen.items.size(), 3u);
    EXPECT_FALSE(byLastSeen.items[0].signature);
    EXPECT_EQ(byLastSeen.items[0].newestReport, 5);
    EXPECT_EQ(byLastSeen.items[2].signature->text.substr(0, 19), "EXC_BAD_INSTRUCTION");

    // The reports of one signature, and of none.
    ReportFilter one;
    one.signatureId = top.signature->id;
    EXPECT_EQ(numbers(one), (std::vector<std::int64_t>{4, 3, 1}));
    one.signatureId = "";
    EXPECT_EQ(numbers(one), (std::vector<std::int64_t>{5}));
    // Filters apply before grouping.
    ReportFilter version;
    version.clientVersion = "2.5.0.79";
    const ListPage<SignatureSummary> filtered = store_->signatures(version, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(filtered.items.size(), 1u);
    EXPECT_EQ(filtered.items[0].reportCount, 2);
}

TEST_P(ReportStoreTest, SearchesFiltersSortsAndPages)
{
    for (int i = 1; i <= 120; ++i) {
        const std::string day =
            (i <= 60 ? "2026-02-" : "2026-03-") + std::string(i % 28 + 1 < 10 ? "0" : "") + std::to_string(i % 28 + 1);
        std::string description = "report " + std::to_string(i);
        if (i % 10 == 0)
            description += " the window froze while dialing";
        std::string log = crashLog("EXC_BAD_ACCESS (0x0001)", i % 3 == 0 ? "TLRingtonePlayer" : "TLCallWindow");
        log += std::string(static_cast<size_t>(i), 'x');
        add(makeReport(description, log, i % 2 ? "2.5.0.79" : "2.5.0.154", day + "T12:00:00Z"));
    }

    struct Case {
        const char *name;
        ReportFilter filter;
        std::int64_t expectedTotal;
    };
    const Case cases[] = {
        {"everything", {}, 120},
        {"word in descriptions", filter("froze"), 12},
        {"two words, any order", filter("dialing WINDOW"), 12},
        {"word in logs", filter("TLRingtonePlayer"), 40},
        {"description and log words together", filter("froze TLRingtonePlayer"), 4},
        {"no such word", filter("nowhere"), 0},
        {"quotes and operators are plain words", filter("\"froze OR NOT* (x) -y AND NEAR"), 0},
        {"a lone quote", filter("\""), 0},
        {"version", filter("", "2.5.0.79"), 60},
        {"from a date", filter("", "", "2026-03-01"), 60},
        {"up to a date, inclusive", filter("", "", "", "2026-02-01"), 2},
        {"one day", filter("", "", "2026-02-05", "2026-02-05"), 3},
        {"all together", filter("froze", "2.5.0.154", "2026-03-01"), 6},
    };
    for (const Case &c : cases) {
        const ListPage<ReportSummary> page = store_->reports(c.filter, ReportOrder::NewestFirst, 1);
        EXPECT_EQ(page.totalItems, c.expectedTotal) << c.name;
        EXPECT_EQ(static_cast<std::int64_t>(page.items.size()), std::min<std::int64_t>(c.expectedTotal, reportsPerPage))
            << c.name;
    }

    // 50 a page; a page past the end is empty but still knows the total.
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 1).front(), 120);
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 2).front(), 70);
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 3).size(), 20u);
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 3).back(), 1);
    const ListPage<ReportSummary> beyond = store_->reports({}, ReportOrder::NewestFirst, 4);
    EXPECT_TRUE(beyond.items.empty());
    EXPECT_EQ(beyond.totalItems, 120);
    EXPECT_EQ(numbers({}, ReportOrder::OldestFirst, 1).front(), 1);
    EXPECT_EQ(numbers({}, ReportOrder::LargestLogFirst, 1).front(), 120);

    const ListPage<SignatureSummary> searched = store_->signatures(filter("froze"), SignatureOrder::MostReports, 1);
    ASSERT_EQ(searched.items.size(), 2u);
    EXPECT_EQ(searched.items[0].reportCount + searched.items[1].reportCount, 12);
}

TEST_P(ReportStoreTest, RecomputesSignaturesOfEveryRow)
{
    Report old = makeReport("old", crashLog("EXC_BAD_ACCESS (0x0001)", "TLCallWindow"));
    old.signature.reset();
    add(old);
    add(makeReport("current", crashLog("EXC_BAD_ACCESS (0x0001)", "TLCallWindow")));

    const auto compute = [](const std::string *log) { return crashSignature(log, defaultSystemLibraries()); };
    EXPECT_EQ(store_->recomputeSignatures(compute), 1);
    const ListPage<SignatureSummary> groups = store_->signatures({}, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(groups.items.size(), 1u);
    EXPECT_EQ(groups.items[0].reportCount, 2);
    EXPECT_EQ(store_->recomputeSignatures(compute), 0);

    // Another list of system libraries changes every signature.
    const auto everyModule = [](const std::string *log) { return crashSignature(log, {"com.tolva."}); };
    EXPECT_EQ(store_->recomputeSignatures(everyModule), 2);
    EXPECT_EQ(store_->find(1)->signature->text, "EXC_BAD_ACCESS (0x0001)");
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });
