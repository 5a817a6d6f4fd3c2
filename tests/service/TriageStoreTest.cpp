// What the store says of signatures for triage, the same on both back ends:
// first versions, new and regressed, rising counts over a fixed clock, the
// status a triager sets.
#include "store/ReportStore.h"
#include "SharedPostgres.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

#include <sqlite3.h>

namespace {

// The parameter of the store tests: each of them runs once for either back end and must see the
// same results.
enum class Backend { Sqlite, Postgres };

// The fixed clock of these tests.
constexpr const char *now = "2026-03-31T12:00:00Z";

std::string crashLog(const std::string &frame)
{
    return "Exception:  EXC_BAD_ACCESS\n\nThread 0 Crashed:\n0   com.tolva.Tolva  0x0003b2f4 " + frame + " + 12\n";
}

// Fills in a report as the store expects it, with the signature already worked out from the log.
// The raw body is a fixed text that does not match the log, as these tests do not compare the two.
Report makeReport(const std::string &frame, const std::string &version, const std::string &receivedAt)
{
    Report report;
    report.receivedAt = receivedAt;
    report.clientVersion = version;
    report.language = "en";
    report.description = "it crashed";
    const std::string log = crashLog(frame);
    report.signature = crashSignature(&log, defaultSystemLibraries());
    report.log = bytesInMemory(log);
    report.rawBody = bytesInMemory("desc=&log=");
    return report;
}

// Works the id out from the log instead of asking the store, so a test can name a signature before
// any report of it is stored. It must use the same log and library list as makeReport, or the ids
// would differ.
std::string idOf(const std::string &frame)
{
    const std::string log = crashLog(frame);
    return crashSignature(&log, defaultSystemLibraries()).id;
}

class TriageStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        std::string database;
        if (GetParam() == Backend::Postgres) {
            // Without a PostgreSQL on this machine the test is skipped, but one that is there and
            // does not run is a failure.
            if (sharedPostgres().isMissing())
                GTEST_SKIP() << sharedPostgres().problem();
            ASSERT_TRUE(sharedPostgres().isRunning()) << sharedPostgres().problem();
            // Each test gets a database of its own, so report numbers start at 1 and no counts are
            // left from another test.
            const std::optional<std::string> uri = sharedPostgres().newDatabase();
            ASSERT_TRUE(uri) << sharedPostgres().problem();
            database = *uri;
        } else {
            database = directory_.filePath("reports.sqlite").toStdString();
            // Kept for indexed, which opens the same file beside the store. Tests also take an
            // empty value to mean the other back end.
            sqliteFile_ = database;
        }
        std::string error;
        // The same function opens both back ends: it gets either a file path or a database URI.
        store_ = openReportStore(database, &error);
        ASSERT_TRUE(store_) << error;
    }

    // Returns what the report did to its signature: made it new, brought it back or neither. The
    // time is given by the caller, so nothing here depends on the real clock.
    ReportTriageEffect add(const std::string &frame, const std::string &version, const std::string &at)
    {
        const AddResult result = store_->add(makeReport(frame, version, at));
        EXPECT_EQ(result.outcome, AddOutcome::Stored) << result.error;
        return result.triageEffect;
    }

    // The signatures of a list by frame name, in its order.
    std::vector<std::string> framesOf(const ReportFilter &filter, SignatureOrder order,
                                      const std::map<std::string, std::string> &frameOfId)
    {
        std::vector<std::string> frames;
        const ListPage<SignatureSummary> list = store_->signatures(filter, order, 1);
        // A signature that the test did not name in the map makes at() throw, so an unexpected one
        // cannot pass unnoticed.
        for (const SignatureSummary &summary : list.items)
            frames.push_back(frameOfId.at(summary.signature->id));
        // Only the first page is read, so the total must equal its length: these lists have to fit
        // on one page.
        EXPECT_EQ(list.totalItems, static_cast<std::int64_t>(frames.size()));
        return frames;
    }

    // A filter carries the moment that the rising counts are measured from, which keeps them the
    // same on each run.
    static ReportFilter at(const std::string &time, TriageState triage = TriageState::Any)
    {
        ReportFilter filter;
        filter.now = time;
        filter.triage = triage;
        return filter;
    }

    // The reports in SQLite's search index that hold `word`, read on our own.
    int indexed(const std::string &word) const
    {
        sqlite3 *connection = nullptr;
        EXPECT_EQ(sqlite3_open(sqliteFile_.c_str(), &connection), SQLITE_OK);
        sqlite3_stmt *query = nullptr;
        sqlite3_prepare_v2(connection, "SELECT count(*) FROM reports_search WHERE reports_search MATCH ?1", -1, &query,
                           nullptr);
        // The double quotes make the word a phrase of the full-text query, so its characters are
        // not taken as query operators. The joined text is a temporary, so SQLite is told to make
        // its own copy.
        sqlite3_bind_text(query, 1, ("\"" + word + "\"").c_str(), -1, SQLITE_TRANSIENT);
        // A query that gives no row becomes -1, which no test expects, so a failure does not look
        // like an empty index.
        const int count = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int(query, 0) : -1;
        sqlite3_finalize(query);
        sqlite3_close(connection);
        return count;
    }

    // Declared before the store so that it is destroyed after it: the database file is closed
    // before its directory is removed.
    QTemporaryDir directory_;
    std::string sqliteFile_; // empty on PostgreSQL
    std::unique_ptr<ReportStore> store_;
};

} // namespace

TEST_P(TriageStoreTest, CountsRisingReportsInWholeHoursAndDaysBeforeNow)
{
    struct Arrival {
        const char *time;
        bool in24Hours, in7Days, in30Days;
    };
    // All of one signature; the edges of each window on both sides.
    const Arrival arrivals[] = {
        {"2026-03-31T12:00:00Z", true, true, true},   // now
        {"2026-03-31T12:59:59Z", true, true, true},   // later in the hour of now
        {"2026-03-30T13:00:00Z", true, true, true},   // the first of the 24 hours
        {"2026-03-30T12:59:59Z", false, true, true},  // the hour before them
        {"2026-03-25T00:00:00Z", false, true, true},  // the first of the 7 days
        {"2026-03-24T23:59:59Z", false, false, true}, // the day before them
        {"2026-03-02T00:00:00Z", false, false, true}, // the first of the 30 days
        {"2026-03-01T23:59:59Z", false, false, false},
        {"2026-04-01T00:00:00Z", false, false, false}, // after now (a fixed clock behind the reports)
    };
    // The expected counts are added up from the table, a true counting as 1: 3 for the 24 hours, 5
    // for the 7 days and 7 for the 30 days. The 24 hours are the hour of now and the 23 before it,
    // so they start at 13:00 the day before. The days likewise include today.
    std::int64_t expected24 = 0, expected7 = 0, expected30 = 0;
    for (const Arrival &arrival : arrivals) {
        add("rising", "2.5.0.154", arrival.time);
        expected24 += arrival.in24Hours;
        expected7 += arrival.in7Days;
        expected30 += arrival.in30Days;
    }
    const std::optional<SignatureSummary> summary = store_->signature(idOf("rising"), now);
    ASSERT_TRUE(summary);
    // The plain count has no window, so it holds all nine, also the one after now.
    EXPECT_EQ(summary->reportCount, 9);
    EXPECT_EQ(summary->last24Hours, expected24);
    EXPECT_EQ(summary->last7Days, expected7);
    EXPECT_EQ(summary->last30Days, expected30);
    EXPECT_FALSE(store_->signature("0123456789abcdef", now));

    // The same counts in the list, and the daily counts behind the chart.
    const ListPage<SignatureSummary> list = store_->signatures(at(now), SignatureOrder::Last24Hours, 1);
    ASSERT_EQ(list.items.size(), 1U);
    EXPECT_EQ(list.items[0].last7Days, expected7);
    std::int64_t charted = 0;
    // Both ends of the range are included: the reports of 2 March and of 31 March are needed to
    // reach 7.
    for (const DayCount &day : store_->dailyCounts(idOf("rising"), "2026-03-02", "2026-03-31"))
        charted += day.reports;
    EXPECT_EQ(charted, expected30);

    // A report's neighbours are those of its own signature.
    add("other", "2.5.0.154", now);
    add("rising", "2.5.0.154", now);
    const std::optional<Report> second = store_->find(2);
    ASSERT_TRUE(second);
    // Neighbours go by report number and not by time: report 3 follows report 2 although it was
    // received the day before. A 0 means there is none on that side.
    EXPECT_EQ(store_->neighbours(*second), (std::pair<std::int64_t, std::int64_t>(1, 3)));
    // The arrivals are reports 1 to 9, the other signature has 10 and this one is 11, so its
    // previous one is 9. Report 10 is alone in its signature and has neither.
    EXPECT_EQ(store_->neighbours(*store_->find(11)), (std::pair<std::int64_t, std::int64_t>(9, 0)));
    EXPECT_EQ(store_->neighbours(*store_->find(10)), (std::pair<std::int64_t, std::int64_t>(0, 0)));
}

TEST_P(TriageStoreTest, SortsByTheLastDayAndFiltersNewAndRegressed)
{
    // Turns the ids in a list back into frame names, so the expected orders below can be read.
    const std::map<std::string, std::string> frames = {{idOf("old"), "old"},
                                                       {idOf("busy"), "busy"},
                                                       {idOf("fresh"), "fresh"},
                                                       {idOf("back"), "back"}};
    // "old" has the most reports but none today; "busy" three today; "fresh"
    // first came with the newest version; "back" is fixed and comes back.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(add("old", "2.5.0.99", "2026-03-20T08:00:00Z"),
                  i == 0 ? ReportTriageEffect::NewSignature : ReportTriageEffect::None);
    for (int i = 0; i < 3; ++i)
        add("busy", "2.5.0.99", "2026-03-31T09:00:00Z");
    add("back", "2.5.0.99", "2026-03-21T08:00:00Z");
    add("fresh", "2.5.0.154", "2026-03-31T10:00:00Z");

    // "busy" has three reports in the last day and "fresh" one. "back" and "old" have none, and
    // "back" goes first although "old" has more reports in all. With the most reports first,
    // "fresh" and "back" tie at one. In both ties the one reported later leads.
    EXPECT_EQ(framesOf(at(now), SignatureOrder::Last24Hours, frames),
              (std::vector<std::string>{"busy", "fresh", "back", "old"}));
    EXPECT_EQ(framesOf(at(now), SignatureOrder::MostReports, frames),
              (std::vector<std::string>{"old", "busy", "fresh", "back"}));

    EXPECT_EQ(framesOf(at(now, TriageState::New), SignatureOrder::Last24Hours, frames),
              (std::vector<std::string>{"fresh"}));
    add("busy", "9.9<b>", "2026-03-31T10:30:00Z"); // an odd version is no newer one
    const std::optional<SignatureSummary> fresh = store_->signature(idOf("fresh"), now);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->newInLatestVersion);
    EXPECT_EQ(fresh->triage.firstVersion, "2.5.0.154");

    // Fixed in a version: reports of older versions do not bring it back…
    TriageChange fixed{TriageStatus::Fixed, "2.5.0.154", "null check in the call window", "alice", now};
    ASSERT_TRUE(store_->changeTriage(idOf("back"), fixed));
    // An id without a signature changes nothing and is reported as false.
    EXPECT_FALSE(store_->changeTriage("0123456789abcdef", fixed));
    EXPECT_EQ(add("back", "2.5.0.99", "2026-03-31T11:00:00Z"), ReportTriageEffect::None);
    EXPECT_TRUE(framesOf(at(now, TriageState::Regressed), SignatureOrder::LastRegressed, frames).empty());
    ReportFilter fixedOnes = at(now);
    fixedOnes.status = TriageStatus::Fixed;
    EXPECT_EQ(framesOf(fixedOnes, SignatureOrder::Last24Hours, frames), (std::vector<std::string>{"back"}));

    // …a report of the fixed version does ("2.5.0.154" sorts above "2.5.0.99" as numbers).
    EXPECT_EQ(add("back", "2.5.0.154", "2026-03-31T11:30:00Z"), ReportTriageEffect::Regressed);
    EXPECT_EQ(framesOf(at(now, TriageState::Regressed), SignatureOrder::LastRegressed, frames),
              (std::vector<std::string>{"back"}));
    const std::optional<SignatureSummary> back = store_->signature(idOf("back"), now);
    ASSERT_TRUE(back);
    // The regression sets the status back to new and records its version and time, but leaves the
    // note and the name of the one who marked it fixed.
    EXPECT_EQ(back->triage.status, TriageStatus::New);
    EXPECT_EQ(back->triage.regressedIn, "2.5.0.154");
    EXPECT_EQ(back->triage.regressedAt, "2026-03-31T11:30:00Z");
    EXPECT_EQ(back->triage.note, "null check in the call window");
    EXPECT_EQ(back->triage.changedBy, "alice");
    // Its status is new again, yet it is not new in the latest version, because it first came with
    // 2.5.0.99. The two are kept apart.
    EXPECT_FALSE(back->newInLatestVersion);

    // Marking the new one acknowledged takes it out of "new"; a newer
    // version seen makes nothing new until a signature first comes with it.
    ASSERT_TRUE(store_->changeTriage(idOf("fresh"), {TriageStatus::Acknowledged, "", "", "bob", now}));
    EXPECT_TRUE(framesOf(at(now, TriageState::New), SignatureOrder::Last24Hours, frames).empty());
    // Open takes in acknowledged signatures as well as new ones. The counts are now 5 for "old", 4
    // for "busy" with its odd version, 3 for "back" after two more reports, and 1 for "fresh".
    EXPECT_EQ(framesOf(at(now, TriageState::Open), SignatureOrder::MostReports, frames),
              (std::vector<std::string>{"old", "busy", "back", "fresh"}));
    add("busy", "2.5.0.160", "2026-03-31T11:45:00Z");
    EXPECT_FALSE(store_->signature(idOf("fresh"), now)->newInLatestVersion);
    EXPECT_TRUE(framesOf(at(now, TriageState::New), SignatureOrder::Last24Hours, frames).empty());
}

TEST_P(TriageStoreTest, KeepsTheTriageWhenTheAggregatesAreCountedAgain)
{
    add("kept", "2.5.0.99", "2026-03-30T08:00:00Z");
    add("kept", "2.5.0.154", "2026-03-31T08:00:00Z");
    ASSERT_TRUE(store_->changeTriage(idOf("kept"), {TriageStatus::Ignored, "", "a third-party plug-in", "carol", now}));
    // The store goes through its reports again and asks this function for the signature of each
    // log. The status and note cannot be found that way, so they have to survive the recount.
    ASSERT_TRUE(store_->recomputeSignatures([](const std::string *log) {
        return crashSignature(log, defaultSystemLibraries());
    }));
    const std::optional<SignatureSummary> kept = store_->signature(idOf("kept"), now);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->triage.status, TriageStatus::Ignored);
    EXPECT_EQ(kept->triage.firstVersion, "2.5.0.99");
    // The report of 30 March at 08:00 is before the 24 hours, which start at 13:00 that day, but
    // within the 7 days.
    EXPECT_EQ(kept->last24Hours, 1);
    EXPECT_EQ(kept->last7Days, 2);
}

namespace {

// Every list the aggregates answer, as text, to compare with a recount.
std::string aggregatesSeen(ReportStore &store)
{
    std::string seen;
    // The four filters are none at all, a version, a first day, and a last day together with a
    // version, so the counts are read by version and by date as well as whole.
    ReportFilter filters[4];
    filters[1].clientVersion = "2.5.0.154";
    filters[2].fromDate = "2026-03-25";
    filters[3].toDate = "2026-03-30";
    filters[3].clientVersion = "2.5.0.99";
    for (ReportFilter &filter : filters) {
        // Both texts that are compared must use the same moment, or the rising counts could differ
        // without any error.
        filter.now = now;
        const ListPage<SignatureSummary> list = store.signatures(filter, SignatureOrder::MostReports, 1);
        seen += "list of " + std::to_string(list.totalItems) + " ("
            + std::to_string(store.reports(filter, ReportOrder::NewestFirst, 1).totalItems) + " reports)\n";
        for (const SignatureSummary &summary : list.items) {
            // Each value that a recount could change goes into the text, so a comparison of two
            // strings covers them all and a failure shows where they part.
            seen += summary.signature->id + " " + std::to_string(summary.reportCount) + " " + summary.firstSeen + " "
                + summary.lastSeen + " " + std::to_string(summary.newestReport) + " " + summary.triage.firstVersion
                + " " + std::to_string(summary.last24Hours) + "/" + std::to_string(summary.last7Days) + "/"
                + std::to_string(summary.last30Days) + " versions";
            for (const std::string &version : summary.clientVersions)
                seen += " " + version;
            seen += "\n";
        }
    }
    // Without a signature the daily counts are those of all reports.
    for (const DayCount &day : store.dailyCounts(std::nullopt, "2026-03-01", "2026-03-31"))
        seen += day.day + " " + day.clientVersion + " " + std::to_string(day.reports) + "\n";
    return seen;
}

} // namespace

TEST_P(TriageStoreTest, RetentionAndDeletionKeepTheAggregatesEqualToARecount)
{
    struct Stored {
        const char *frame, *version, *time;
    };
    // The reports are numbered 1 to 8, row by row from left to right. Report 3 came one second
    // before the cut used below and report 4 exactly at it.
    const Stored reports[] = {
        {"a", "2.5.0.99", "2026-03-10T08:00:00Z"},  {"b", "2.5.0.99", "2026-03-12T08:00:00Z"},
        {"a", "2.5.0.154", "2026-03-19T23:59:59Z"}, {"a", "2.5.0.99", "2026-03-20T00:00:00Z"},
        {"b", "2.5.0.154", "2026-03-26T08:00:00Z"}, {"c", "2.5.0.154", "2026-03-28T08:00:00Z"},
        {"a", "2.5.0.154", "2026-03-31T11:00:00Z"}, {"b", "2.5.0.99", "2026-03-31T11:30:00Z"},
    };
    for (size_t i = 0; i < std::size(reports); ++i) {
        Report report = makeReport(reports[i].frame, reports[i].version, reports[i].time);
        // A word of its own in each description lets the search tell which report was deleted.
        report.description = "word" + std::to_string(i + 1);
        ASSERT_EQ(store_->add(report).outcome, AddOutcome::Stored);
    }
    ASSERT_TRUE(store_->changeTriage(idOf("a"), {TriageStatus::Acknowledged, "", "seen", "alice", now}));
    // Rebuilds the aggregates from the reports that are left and then reads them. This changes the
    // store, so the tests also use it to go on from freshly counted values.
    const auto recounted = [&] {
        EXPECT_TRUE(store_->recomputeSignatures([](const std::string *log) {
            return crashSignature(log, defaultSystemLibraries());
        }));
        return aggregatesSeen(*store_);
    };
    const auto remaining = [&] {
        std::vector<std::int64_t> numbers;
        ReportFilter all;
        for (const ReportSummary &summary : store_->reports(all, ReportOrder::OldestFirst, 1).items)
            numbers.push_back(summary.number);
        return numbers;
    };

    // Exactly those received before the cut go, with their words in the search.
    EXPECT_EQ(deleteReportsBefore(*store_, "2026-03-20T00:00:00Z"), 3);
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{4, 5, 6, 7, 8}));
    EXPECT_FALSE(store_->find(3));
    ReportFilter searched;
    searched.search = "word3";
    EXPECT_EQ(store_->reports(searched, ReportOrder::NewestFirst, 1).totalItems, 0);
    searched.search = "word4";
    EXPECT_EQ(store_->reports(searched, ReportOrder::NewestFirst, 1).totalItems, 1);
    // Only SQLite has a file whose index can be read from outside the store. The exception's name
    // is in every log, so it must be found in exactly the five reports left.
    if (!sqliteFile_.empty()) {
        EXPECT_EQ(indexed("word3"), 0) << "the words leave the index, not only the rows";
        EXPECT_EQ(indexed("word4"), 1);
        EXPECT_EQ(indexed("EXC_BAD_ACCESS"), 5);
    }
    // Taken before recounted() runs, because that replaces the values this text is meant to check.
    const std::string afterRetention = aggregatesSeen(*store_);
    EXPECT_EQ(afterRetention, recounted());
    // A second run with the same cut finds nothing more to delete.
    EXPECT_EQ(deleteReportsBefore(*store_, "2026-03-20T00:00:00Z"), 0);

    // One report in the middle of its signature, then a whole signature with its triage.
    EXPECT_EQ(store_->deleteReports({5, 99}), 1);
    EXPECT_EQ(aggregatesSeen(*store_), recounted());
    // Of this signature only reports 4 and 7 are left after the retention, so two go and 6 and 8
    // remain.
    EXPECT_EQ(deleteSignature(*store_, idOf("a")), 2);
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{6, 8}));
    EXPECT_FALSE(store_->signature(idOf("a"), now));
    EXPECT_EQ(aggregatesSeen(*store_), recounted());
    // A report of it later is a new signature again, without the old note.
    EXPECT_EQ(add("a", "2.5.0.154", now), ReportTriageEffect::NewSignature);
    // The old note was "seen". Deleting the signature took its triage along, so the new one starts
    // with an empty note.
    EXPECT_EQ(store_->signature(idOf("a"), now)->triage.note, "");
}

TEST_P(TriageStoreTest, AnExportWalksTheWholeListInBatches)
{
    for (int i = 0; i < 7; ++i)
        add(i % 2 ? "odd" : "even", i < 4 ? "2.5.0.99" : "2.5.0.154", "2026-03-2" + std::to_string(i) + "T08:00:00Z");
    for (const bool oldestFirst : {false, true}) {
        ReportFilter filter;
        filter.clientVersion = "2.5.0.99";
        std::vector<std::int64_t> walked;
        // Starts from 0 in both directions and passes the last number of a batch on as the place
        // to continue. Oldest first gives 1, 2, 3 and then 4; newest first gives 4, 3, 2 and then
        // 1. A batch of fewer than three is the last, so back() is never called on an empty one.
        for (std::int64_t beyond = 0;;) {
            const std::vector<ReportSummary> batch = store_->reportBatch(filter, oldestFirst, beyond, 3);
            for (const ReportSummary &summary : batch)
                walked.push_back(summary.number);
            if (batch.size() < 3)
                break;
            beyond = batch.back().number;
        }
        const std::vector<std::int64_t> expected = oldestFirst ? std::vector<std::int64_t>{1, 2, 3, 4}
                                                               : std::vector<std::int64_t>{4, 3, 2, 1};
        EXPECT_EQ(walked, expected);
    }
    ReportFilter searched;
    searched.search = "crashed";
    // Newest first beyond report 6 means 5 down to 1. The number given is itself left out.
    EXPECT_EQ(store_->reportBatch(searched, false, 6, 100).size(), 5U);
}

INSTANTIATE_TEST_SUITE_P(Backends, TriageStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             // The names become part of the test names, where GoogleTest takes
                             // only letters, digits and underscores.
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });

TEST(TriageRules, OrdersVersionsAsNumbersAndDecidesRegressions)
{
    struct Case {
        const char *lower, *higher;
    };
    // Numbers compare by value, so 10 is above 9 and 007 below 8, and a version with more parts is
    // above its own beginning. This also holds inside odd texts: 1.0b2 is below 1.0b10.
    for (const Case &c :
         {Case{"2.5.0.99", "2.5.0.154"}, Case{"2.9", "2.10"}, Case{"2.5", "2.5.0"}, Case{"2.5.0.154", "2.5.1"},
          Case{"1.0b2", "1.0b10"}, Case{"007", "8"},
          // Texts that are no dotted number never count as newer.
          Case{"2.5.0.154<b>", "2.5.0.79"}, Case{"9.9 beta", "1.0"}, Case{"", "0"}, Case{"1..2", "1.1"}})
        EXPECT_LT(versionSortKey(c.lower), versionSortKey(c.higher)) << c.lower << " < " << c.higher;
    // Leading zeros make no difference: both keys are the same.
    EXPECT_EQ(versionSortKey("2.5.0.154"), versionSortKey("2.5.0.0154"));
    // The number is padded with zeros to 12 digits, so comparing keys as text gives the order of
    // the numbers. The space in front sorts below any digit, and the two bytes that cannot be
    // printed become question marks. The length of 3 keeps the zero byte in the string.
    EXPECT_EQ(versionSortKey(std::string("1\0\xff", 3)), " 000000000001??") << "a key is printable text";

    SignatureTriage fixed;
    fixed.status = TriageStatus::Fixed;
    fixed.fixedIn = "2.5.0.154";
    // No triage at all means that the signature is not known yet, so the report makes a new one
    // whatever its version.
    EXPECT_EQ(triageEffect(std::nullopt, "1.0"), ReportTriageEffect::NewSignature);
    EXPECT_EQ(triageEffect(fixed, "2.5.0.99"), ReportTriageEffect::None);
    EXPECT_EQ(triageEffect(fixed, "2.5.0.154"), ReportTriageEffect::Regressed);
    // The second part decides: 6 is above 5, though 2.6 is the shorter text.
    EXPECT_EQ(triageEffect(fixed, "2.6"), ReportTriageEffect::Regressed);
    // The version of the fix is left in place here, so it is the status alone that stops these
    // from regressing.
    for (const TriageStatus other : {TriageStatus::New, TriageStatus::Acknowledged, TriageStatus::Ignored}) {
        SignatureTriage open = fixed;
        open.status = other;
        EXPECT_EQ(triageEffect(open, "2.6"), ReportTriageEffect::None);
    }

    std::string problem;
    // A change is refused when it is fixed without a version, or when its note has a zero byte or
    // is not valid UTF-8.
    EXPECT_FALSE(checkedChange({TriageStatus::Fixed, "", "", "", ""}, &problem));
    EXPECT_FALSE(checkedChange({TriageStatus::New, "", std::string("a\0b", 3), "", ""}, &problem));
    EXPECT_FALSE(checkedChange({TriageStatus::New, "", "\xff", "", ""}, &problem));
    // The note is one byte over the limit and ends in a character of two bytes. Cutting at the
    // limit would leave half of it, so the whole character goes and the note ends one byte below
    // the limit.
    const std::optional<TriageChange> cut =
        checkedChange({TriageStatus::Acknowledged, "2.5", std::string(triageNoteBytes - 1, 'x') + "\xc3\xa9", "", ""},
                      &problem);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->note.size(), triageNoteBytes - 1);
    EXPECT_EQ(cut->fixedIn, "") << "only a fixed crash keeps a version";
}
