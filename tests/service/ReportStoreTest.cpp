// The store's behaviour, the same on both back ends.
#include "store/ReportStore.h"
#include "SharedPostgres.h"

#include <QTemporaryDir>

#include <pqxx/pqxx>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The parameter of the suite: every test below runs once for each value.
enum class Backend { Sqlite, Postgres };

// A report with plausible defaults. Without a log it has no log bytes, and its signature is
// computed from a null pointer.
Report makeReport(std::string description, std::optional<std::string> log, std::string version = "2.5.0.154",
                  std::string receivedAt = "2026-03-01T10:00:00Z")
{
    Report report;
    report.receivedAt = std::move(receivedAt);
    report.clientVersion = std::move(version);
    report.language = "en";
    report.description = std::move(description);
    // Has to come before the log is moved into the report; afterwards the string would no longer
    // hold its text.
    report.signature = crashSignature(log ? &*log : nullptr, defaultSystemLibraries());
    if (log)
        report.log = bytesInMemory(std::move(*log));
    // A fixed body of 10 bytes, whatever the description and log are. Tests that care about the
    // body replace it.
    report.rawBody = bytesInMemory("desc=&log=");
    return report;
}

// The bytes, read whole; nothing without them.
std::optional<std::string> bytesOf(const std::shared_ptr<const ReportBytes> &bytes)
{
    return bytes ? allBytes(*bytes) : std::nullopt;
}

// The smallest log used here that names an exception and a frame of the crashed thread. The
// signature takes up the exception, the module and the frame's name, but neither the address nor
// the offset.
std::string crashLog(const std::string &exception, const std::string &frame)
{
    return "Exception:  " + exception + "\n\nThread 0 Crashed:\n0   com.tolva.Tolva  0x0003b2f4 " + frame + " + 12\n";
}

// An empty text, version or date sets no limit. The signature id is left unset, which differs from
// an empty one: empty selects the reports without a signature.
ReportFilter filter(std::string search, std::string version = "", std::string from = "", std::string to = "")
{
    ReportFilter made;
    made.search = std::move(search);
    made.clientVersion = std::move(version);
    made.fromDate = std::move(from);
    made.toDate = std::move(to);
    return made;
}

// A database as the store made it while the blobs were kept in the rows and
// the sender's texts as text: three reports, two of one signature.
constexpr const char *olderSqliteLayout = R"sql(
CREATE TABLE reports (number INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL,
    client_version TEXT NOT NULL, language TEXT NOT NULL, bug_report_header TEXT, description TEXT, log TEXT,
    raw_body BLOB NOT NULL, report_id TEXT, signature TEXT, signature_id TEXT, log_bytes INTEGER, body_bytes INTEGER);
CREATE UNIQUE INDEX reports_by_report_id ON reports (report_id);
CREATE INDEX reports_by_signature ON reports (signature_id, number);
CREATE INDEX reports_by_version ON reports (client_version);
CREATE VIRTUAL TABLE reports_search USING fts5 (description, log, content = 'reports', content_rowid = 'number');
CREATE TRIGGER reports_search_insert AFTER INSERT ON reports BEGIN
    INSERT INTO reports_search (rowid, description, log) VALUES (new.number, new.description, new.log);
END;
)sql";

// Here the search vector is an ordinary column that each insert has to fill, and the last number
// given is kept in a table of its own. It starts at 3 to match the three rows.
constexpr const char *olderPostgresLayout = R"sql(
CREATE TABLE reports (number BIGINT PRIMARY KEY, received_at TEXT NOT NULL, client_version TEXT NOT NULL,
    language TEXT NOT NULL, bug_report_header TEXT, description BYTEA, log BYTEA, raw_body BYTEA NOT NULL,
    report_id TEXT UNIQUE, signature TEXT, signature_id TEXT, log_bytes BIGINT, body_bytes BIGINT NOT NULL,
    search TSVECTOR NOT NULL);
CREATE INDEX reports_search ON reports USING gin (search);
CREATE INDEX reports_by_signature ON reports (signature_id, number);
CREATE INDEX reports_by_version ON reports (client_version);
CREATE TABLE report_numbers (single BOOLEAN PRIMARY KEY DEFAULT TRUE CHECK (single), last BIGINT NOT NULL);
INSERT INTO report_numbers (single, last) VALUES (TRUE, 3);
)sql";

// number, time, version, description, log, signature id (or null), signature text
const char *const olderRows[][7] = {
    {"1", "2026-01-05T08:00:00Z", "2.5.0.79", "it froze", "Exception: A\nlong log", "00000000000000aa", "A"},
    {"2", "2026-01-06T08:00:00Z", "2.5.0.154", "again", "Exception: A\nfrozen", "00000000000000aa", "A"},
    {"3", "2026-01-07T08:00:00Z", "2.5.0.154", "old", "not a crash log", nullptr, nullptr},
};

// Opens a fresh, empty store for each test on the back end under test, so numbering starts at 1
// every time.
class ReportStoreTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so the tests need no check of
        // their own.
        if (GetParam() == Backend::Postgres && sharedPostgres().isMissing())
            GTEST_SKIP() << sharedPostgres().problem();
        std::optional<std::string> database = newDatabase();
        ASSERT_TRUE(database);
        std::string error;
        store_ = openReportStore(*database, &error);
        ASSERT_TRUE(store_) << error;
    }

    // An empty database of this back end; nothing when it cannot be made.
    std::optional<std::string> newDatabase()
    {
        // Each call gives a new file name, reports-1.sqlite, reports-2.sqlite and so on, so a test
        // can have a second database beside the one from SetUp. The file itself is made only when
        // it is opened.
        if (GetParam() == Backend::Sqlite)
            return directory_.filePath(QString("reports-%1.sqlite").arg(++files_)).toStdString();
        TemporaryPostgres &postgres = sharedPostgres();
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded and
        // the empty result tells the caller.
        EXPECT_TRUE(postgres.isRunning()) << postgres.problem();
        const std::optional<std::string> uri = postgres.newDatabase();
        EXPECT_TRUE(uri) << postgres.problem();
        return uri;
    }

    // `database` made in the older layout, holding `olderRows`.
    void makeOlderDatabase(const std::string &database)
    {
        if (GetParam() == Backend::Sqlite) {
            sqlite3 *connection = nullptr;
            ASSERT_EQ(sqlite3_open(database.c_str(), &connection), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(connection, olderSqliteLayout, nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(connection);
            for (const auto &row : olderRows) {
                sqlite3_stmt *insert = nullptr;
                // The description is bound once as ?4 and used again as the raw body. The search
                // index needs no statement here, because the old layout's trigger fills it.
                sqlite3_prepare_v2(connection,
                                   "INSERT INTO reports (number, received_at, client_version, language, description,"
                                   " log, raw_body, signature_id, signature, log_bytes, body_bytes)"
                                   " VALUES (?1, ?2, ?3, 'en', ?4, ?5, CAST(?4 AS BLOB), ?6, ?7, length(?5),"
                                   " length(?4))",
                                   -1, &insert, nullptr);
                // SQLite counts parameters from 1, so row[0] goes to ?1. A null pointer binds
                // NULL, which gives the third row no signature. The texts are literals that
                // outlive the statement, so SQLite need not copy them.
                for (int i = 0; i < 7; ++i)
                    sqlite3_bind_text(insert, i + 1, row[i], -1, SQLITE_STATIC);
                EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE) << sqlite3_errmsg(connection);
                // A connection cannot be closed while one of its statements is still open.
                sqlite3_finalize(insert);
            }
            sqlite3_close(connection);
            return;
        }
        pqxx::connection connection(database);
        pqxx::work work(connection);
        work.exec(olderPostgresLayout);
        for (const auto &row : olderRows) {
            // This layout has no trigger, so the insert builds the search vector itself. The space
            // between description and log keeps the last word of one from running into the first
            // of the other.
            work.exec_params(
                "INSERT INTO reports (number, received_at, client_version, language, description, log,"
                " raw_body, signature_id, signature, log_bytes, body_bytes, search)"
                " VALUES ($1, $2, $3, 'en', convert_to($4, 'UTF8'), convert_to($5, 'UTF8'),"
                " convert_to($4, 'UTF8'), $6, $7, length($5), length($4),"
                " to_tsvector('simple', $4 || ' ' || $5))",
                std::stoll(row[0]), row[1], row[2], row[3], row[4],
                row[5] ? std::optional<std::string>(row[5]) : std::nullopt,
                row[6] ? std::optional<std::string>(row[6]) : std::nullopt);
        }
        // Layout and rows are one transaction; without the commit they would be rolled back when
        // it is destroyed.
        work.commit();
    }

    // For reports that must be stored as new. A repeat counts as a failure here, so tests that
    // expect one call the store directly.
    std::int64_t add(const Report &report)
    {
        const AddResult result = store_->add(report);
        EXPECT_EQ(result.outcome, AddOutcome::Stored) << result.error;
        return result.number;
    }

    // The numbers on one page only, in the order of the list.
    std::vector<std::int64_t> numbers(const ReportFilter &filter, ReportOrder order = ReportOrder::NewestFirst,
                                      int page = 1)
    {
        std::vector<std::int64_t> found;
        for (const ReportSummary &summary : store_->reports(filter, order, page).items)
            found.push_back(summary.number);
        return found;
    }

    // Members are destroyed in reverse order, so the store closes its database before the
    // directory with the file is removed.
    QTemporaryDir directory_;
    int files_ = 0;
    std::unique_ptr<ReportStore> store_;
};

} // namespace

TEST_P(ReportStoreTest, KeepsEveryFieldExactly)
{
    // The explicit lengths carry the NULs into the strings, which would otherwise end at the first
    // one. The log has 17 bytes this way and the raw body below 10, the sizes that the list must
    // report.
    Report report = makeReport(std::string("caf\xc3\xa9 \xe2\x80\xae a\0b", 12),
                               std::string("log\0with NUL\n\xf0\x9f\x92\xa5", 17));
    report.bugReportHeader = "Tolva";
    report.rawBody = bytesInMemory(std::string("desc=%00&\xff\xfe", 10));
    report.reportId = "5f0c1d9e-8a1b-4c55-9e0f-0123456789ab";
    EXPECT_EQ(add(report), 1);
    // A report with neither description nor log, to check that absent fields come back absent and
    // not as empty text.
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
    // A log that was never sent reads back as a null pointer, whereas an empty one has bytes of
    // size 0.
    EXPECT_EQ(latest->log, nullptr);
    EXPECT_EQ(latest->bugReportHeader, std::nullopt);
    EXPECT_FALSE(store_->find(3));

    // The list reads sizes, not bodies.
    const ListPage<ReportSummary> list = store_->reports({}, ReportOrder::OldestFirst, 1);
    ASSERT_EQ(list.items.size(), 2u);
    EXPECT_EQ(list.items[0].logBytes, 17);
    EXPECT_EQ(list.items[0].bodyBytes, 10);
    // This description is short enough for its start to be the whole of it, NUL included.
    EXPECT_EQ(list.items[0].descriptionStart, report.description);
    EXPECT_EQ(list.items[1].logBytes, std::nullopt);
    EXPECT_EQ(list.items[1].descriptionStart, std::nullopt);
}

TEST_P(ReportStoreTest, StoresAReportIdOnceAndNumbersWithoutGaps)
{
    Report report = makeReport("first", "log");
    report.reportId = "id-1";
    EXPECT_EQ(add(report), 1);
    // Only the id decides what a repeat is: the changed text is neither stored nor does it make a
    // new report, as the check of report 1 below shows.
    report.description = "the same report again";
    const AddResult repeat = store_->add(report);
    EXPECT_EQ(repeat.outcome, AddOutcome::AlreadyStored);
    EXPECT_EQ(repeat.number, 1);

    report.reportId = "id-2";
    // The repeat used up no number, so the next new report gets 2.
    EXPECT_EQ(add(report), 2);
    // Without an id, every request is a report of its own.
    report.reportId.reset();
    EXPECT_EQ(add(report), 3);
    EXPECT_EQ(add(report), 4);
    EXPECT_EQ(store_->find(1)->description, "first");
    // Five calls, of which one was a repeat, leave four rows.
    EXPECT_EQ(store_->reports({}, ReportOrder::NewestFirst, 1).totalItems, 4);
}

TEST_P(ReportStoreTest, GroupsReportsBySignature)
{
    // The log shared by reports 1, 3 and 4. Their dates rise with their numbers, so first seen,
    // last seen and newest report can each be checked.
    const std::string nilCall = crashLog("EXC_BAD_ACCESS (0x0001)", "-[TLCallController hangUp:]");
    add(makeReport("a", nilCall, "2.5.0.79", "2026-01-05T08:00:00Z"));
    add(makeReport("b", crashLog("EXC_BAD_INSTRUCTION (0x0002)", "TLAudioThreadMain"), "2.5.0.154",
                   "2026-01-06T08:00:00Z"));
    add(makeReport("c", nilCall, "2.5.0.154", "2026-01-07T08:00:00Z"));
    add(makeReport("d", nilCall, "2.5.0.79", "2026-01-08T08:00:00Z"));
    // Report 5 keeps the default date of 2026-03-01, later than the other four, which puts the
    // group without a signature first when sorted by last seen.
    Report old = makeReport("e", "no signature yet");
    old.signature.reset();
    add(old);

    const ListPage<SignatureSummary> groups = store_->signatures({}, SignatureOrder::MostReports, 1);
    // Reports 1, 3 and 4 form one group, report 2 the second, and report 5 without a signature the
    // third.
    EXPECT_EQ(groups.totalItems, 3);
    ASSERT_EQ(groups.items.size(), 3u);
    const SignatureSummary &top = groups.items[0];
    ASSERT_TRUE(top.signature);
    EXPECT_EQ(top.signature->text, "EXC_BAD_ACCESS (0x0001)\ncom.tolva.Tolva -[TLCallController hangUp:]");
    EXPECT_EQ(top.reportCount, 3);
    EXPECT_EQ(top.firstSeen, "2026-01-05T08:00:00Z");
    EXPECT_EQ(top.lastSeen, "2026-01-08T08:00:00Z");
    // Each version is listed once, although reports 1 and 4 share 2.5.0.79.
    EXPECT_EQ(top.clientVersions, (std::vector<std::string>{"2.5.0.154", "2.5.0.79"}));
    EXPECT_EQ(top.newestReport, 4);

    // Newest activity first by default; the rows without a signature form a group.
    const ListPage<SignatureSummary> byLastSeen = store_->signatures({}, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(byLastSeen.items.size(), 3u);
    EXPECT_FALSE(byLastSeen.items[0].signature);
    EXPECT_EQ(byLastSeen.items[0].newestReport, 5);
    // By last seen the order is 1 March, 8 January, 6 January, so the audio thread's group comes
    // last.
    EXPECT_EQ(byLastSeen.items[2].signature->text.substr(0, 19), "EXC_BAD_INSTRUCTION");

    // The reports of one signature, and of none.
    ReportFilter one;
    one.signatureId = top.signature->id;
    EXPECT_EQ(numbers(one), (std::vector<std::int64_t>{4, 3, 1}));
    // An empty id asks for the reports without a signature; leaving the id unset would not filter
    // at all.
    one.signatureId = "";
    EXPECT_EQ(numbers(one), (std::vector<std::int64_t>{5}));
    // Filters apply before grouping.
    ReportFilter version;
    version.clientVersion = "2.5.0.79";
    const ListPage<SignatureSummary> filtered = store_->signatures(version, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(filtered.items.size(), 1u);
    // Reports 1 and 4 have this version. Report 3 shares their signature but not the version, so
    // it must not be counted.
    EXPECT_EQ(filtered.items[0].reportCount, 2);
}

TEST_P(ReportStoreTest, SearchesFiltersSortsAndPages)
{
    // Builds 120 reports whose properties follow from their number, so that each expected total
    // below can be worked out by counting multiples.
    for (int i = 1; i <= 120; ++i) {
        // Reports 1 to 60 fall in February and the rest in March. The day runs from 1 to 28, so it
        // exists in both months; report 4 gets 2026-02-05. The leading zero keeps dates in order
        // when compared as text.
        const std::string day =
            (i <= 60 ? "2026-02-" : "2026-03-") + std::string(i % 28 + 1 < 10 ? "0" : "") + std::to_string(i % 28 + 1);
        std::string description = "report " + std::to_string(i);
        // Every tenth report, 12 in all. These numbers are even, so all of them have version
        // 2.5.0.154.
        if (i % 10 == 0)
            description += " the window froze while dialing";
        // 40 logs name the ringtone player and 80 the call window, which makes exactly two
        // signatures.
        std::string log = crashLog("EXC_BAD_ACCESS (0x0001)", i % 3 == 0 ? "TLRingtonePlayer" : "TLCallWindow");
        // The padding grows with the number and makes report 120 the one with the largest log. It
        // follows a line end, so it stays a word of its own.
        log += std::string(static_cast<size_t>(i), 'x');
        add(makeReport(description, log, i % 2 ? "2.5.0.79" : "2.5.0.154", day + "T12:00:00Z"));
    }

    struct Case {
        const char *name;
        ReportFilter filter;
        std::int64_t expectedTotal;
    };
    // Totals follow from the numbering. "froze TLRingtonePlayer" needs multiples of both 10 and 3:
    // 30, 60, 90 and 120. Up to 1 February are 28 and 56, and on 5 February 4, 32 and 60. All
    // filters together leave 70, 80, 90, 100, 110 and 120.
    const Case cases[] = {
        {"everything", {}, 120},
        {"word in descriptions", filter("froze"), 12},
        {"two words, any order", filter("dialing WINDOW"), 12},
        {"word in logs", filter("TLRingtonePlayer"), 40},
        {"description and log words together", filter("froze TLRingtonePlayer"), 4},
        {"no such word", filter("nowhere"), 0},
        {"quotes and operators are plain words", filter("\"froze OR NOT* (x) -y AND NEAR"), 0},
        {"a lone quote", filter("\""), 0},
        {"spaces only are no filter", filter("  \t "), 120},
        {"a NUL separates words", filter(std::string("froze\0dialing", 13)), 12},
        {"a NUL alone is no filter", filter(std::string("\0", 1)), 120},
        {"version", filter("", "2.5.0.79"), 60},
        {"from a date", filter("", "", "2026-03-01"), 60},
        {"up to a date, inclusive", filter("", "", "", "2026-02-01"), 2},
        {"one day", filter("", "", "2026-02-05", "2026-02-05"), 3},
        {"all together", filter("froze", "2.5.0.154", "2026-03-01"), 6},
    };
    for (const Case &c : cases) {
        const ListPage<ReportSummary> page = store_->reports(c.filter, ReportOrder::NewestFirst, 1);
        EXPECT_EQ(page.totalItems, c.expectedTotal) << c.name;
        // The total counts all matches, while the page holds at most reportsPerPage of them.
        EXPECT_EQ(static_cast<std::int64_t>(page.items.size()), std::min<std::int64_t>(c.expectedTotal, reportsPerPage))
            << c.name;
    }

    // 50 a page; a page past the end is empty but still knows the total.
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 1).front(), 120);
    // Page 1 holds reports 120 to 71, so page 2 starts at 70, and page 3 has the last 20.
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 2).front(), 70);
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 3).size(), 20u);
    EXPECT_EQ(numbers({}, ReportOrder::NewestFirst, 3).back(), 1);
    const ListPage<ReportSummary> beyond = store_->reports({}, ReportOrder::NewestFirst, 4);
    EXPECT_TRUE(beyond.items.empty());
    EXPECT_EQ(beyond.totalItems, 120);
    EXPECT_EQ(numbers({}, ReportOrder::OldestFirst, 1).front(), 1);
    EXPECT_EQ(numbers({}, ReportOrder::LargestLogFirst, 1).front(), 120);

    const ListPage<SignatureSummary> searched = store_->signatures(filter("froze"), SignatureOrder::MostReports, 1);
    // The reports that froze are spread over both signatures: 4 with the ringtone player and 8
    // with the call window.
    ASSERT_EQ(searched.items.size(), 2u);
    EXPECT_EQ(searched.items[0].reportCount + searched.items[1].reportCount, 12);
    EXPECT_FALSE(searched.moreThanTotal);

    // The grouped list under each kind of filter agrees with the reports it groups.
    for (const Case &c : cases) {
        // The data has two signatures at most, so the first page holds every group. When nothing
        // matches there are no groups, and the sum stays 0 as expected.
        const ListPage<SignatureSummary> groups = store_->signatures(c.filter, SignatureOrder::MostReports, 1);
        std::int64_t counted = 0;
        for (const SignatureSummary &group : groups.items) {
            counted += group.reportCount;
            ReportFilter ofGroup = c.filter;
            // Every report in this test has a signature, so it can be read without a check.
            ofGroup.signatureId = group.signature->id;
            EXPECT_EQ(store_->reports(ofGroup, ReportOrder::NewestFirst, 1).totalItems, group.reportCount) << c.name;
            // A group exists only if a report matches, so the list is not empty, and its first
            // entry must be the group's newest report.
            EXPECT_EQ(numbers(ofGroup).front(), group.newestReport) << c.name;
        }
        EXPECT_EQ(counted, c.expectedTotal) << c.name;
        EXPECT_EQ(groups.totalItems, static_cast<std::int64_t>(groups.items.size())) << c.name;
    }
    // Every kind of list in every order, twice: prepared statements are
    // reused and, past what a connection keeps, replaced; the answers stay.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case &c : cases) {
            // Page 2 is asked for on purpose: for filters with 50 matches or fewer it is empty,
            // and the total has to be right all the same.
            for (ReportOrder order : {ReportOrder::NewestFirst, ReportOrder::OldestFirst, ReportOrder::LargestLogFirst})
                EXPECT_EQ(store_->reports(c.filter, order, 2).totalItems, c.expectedTotal) << c.name;
            // The order may change the sequence of the groups but not their number, so one order
            // serves as the measure for the rest.
            const std::int64_t groups = store_->signatures(c.filter, SignatureOrder::MostReports, 1).totalItems;
            for (SignatureOrder order :
                 {SignatureOrder::Last24Hours, SignatureOrder::Last7Days, SignatureOrder::Last30Days,
                  SignatureOrder::LastSeen, SignatureOrder::FirstSeen, SignatureOrder::NewestFirstVersion,
                  SignatureOrder::LastRegressed})
                EXPECT_EQ(store_->signatures(c.filter, order, 1).totalItems, groups) << c.name;
        }
    }
    const ListPage<SignatureSummary> march =
        store_->signatures(filter("", "2.5.0.79", "2026-03-01"), SignatureOrder::LastSeen, 1);
    ASSERT_FALSE(march.items.empty());
    EXPECT_EQ(march.items[0].clientVersions, std::vector<std::string>{"2.5.0.79"});
    EXPECT_GE(march.items[0].firstSeen, "2026-03-01");
}

TEST_P(ReportStoreTest, KeepsWhatTheSenderSentAsBytes)
{
    // Not UTF-8, and NULs: stored as sent, found again by the same bytes.
    const std::string version("1.0\0evil\xff", 9);
    Report report = makeReport("d", "log", version);
    report.language = "\xff";
    report.bugReportHeader = std::string("%FF\xfe\0", 5);
    // Set by hand so that bytes which are not UTF-8 reach the signature's text as well.
    report.signature = CrashSignature{"EXC \xc3( bad", "00112233445566ff"};
    ASSERT_EQ(add(report), 1);
    const std::optional<Report> stored = store_->find(1);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->clientVersion, version);
    EXPECT_EQ(stored->language, "\xff");
    EXPECT_EQ(stored->bugReportHeader, report.bugReportHeader);
    EXPECT_EQ(stored->signature->text, "EXC \xc3( bad");
    EXPECT_EQ(store_->reports(filter("", version), ReportOrder::NewestFirst, 1).totalItems, 1);
    // The stored version begins with "1.0" followed by a NUL. Finding it by that start would mean
    // that the comparison stops at the NUL.
    EXPECT_EQ(store_->reports(filter("", "1.0"), ReportOrder::NewestFirst, 1).totalItems, 0);
    const ListPage<SignatureSummary> groups = store_->signatures(filter("", version), SignatureOrder::LastSeen, 1);
    ASSERT_EQ(groups.items.size(), 1u);
    EXPECT_EQ(groups.items[0].clientVersions, std::vector<std::string>{version});
    EXPECT_EQ(groups.items[0].signature->text, "EXC \xc3( bad");
}

TEST_P(ReportStoreTest, KeepsBlobsApartAndReadsThemInPieces)
{
    // Larger than a chunk, with every byte value, so that the pieces' seams show.
    std::string log;
    // i * 7 alone repeats every 256 bytes and would look the same at each 1 MiB step. The i / 251
    // part shifts the pattern as it goes, so pieces swapped or read from the wrong offset do not
    // match.
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        log += static_cast<char>((i * 7 + i / 251) & 0xFF);
    // The body differs from the log in size and content, so mixing up the two would be noticed.
    const std::string body(2 * 1024 * 1024 + 5, '\x01');
    Report report = makeReport("big", log);
    report.rawBody = bytesInMemory(body);
    ASSERT_EQ(add(report), 1);

    const std::optional<Report> stored = store_->find(1);
    ASSERT_TRUE(stored && stored->log && stored->rawBody);
    EXPECT_EQ(stored->log->size(), static_cast<std::int64_t>(log.size()));
    EXPECT_EQ(stored->rawBody->size(), static_cast<std::int64_t>(body.size()));
    // Compared inside EXPECT_TRUE so that a failure does not print megabytes of bytes.
    EXPECT_TRUE(allBytes(*stored->log) == log);
    EXPECT_TRUE(allBytes(*stored->rawBody) == body);
    // The offsets are the start, 3 bytes before the 1 MiB mark, where 16 bytes reach across it,
    // and a point where only 7 bytes are left.
    for (const std::int64_t offset :
         {std::int64_t(0), std::int64_t(1024 * 1024 - 3), std::int64_t(3 * 1024 * 1024 + 10)}) {
        char piece[16] = {};
        // A read may return fewer bytes than asked for, so the test demands at least one and
        // compares only what came.
        const std::int64_t read = stored->log->readAt(offset, piece, sizeof piece);
        ASSERT_GT(read, 0) << offset;
        EXPECT_EQ(std::string(piece, static_cast<size_t>(read)),
                  log.substr(static_cast<size_t>(offset), static_cast<size_t>(read)))
            << offset;
    }
    char nothing = 0;
    // Reading at the very end gives 0, which is how a reader tells the end from a failure,
    // reported as -1.
    EXPECT_EQ(stored->log->readAt(static_cast<std::int64_t>(log.size()), &nothing, 1), 0);
    EXPECT_EQ(store_->reports({}, ReportOrder::NewestFirst, 1).items.at(0).logBytes,
              static_cast<std::int64_t>(log.size()));
    // An empty log is a log.
    ASSERT_EQ(add(makeReport("empty", std::string())), 2);
    ASSERT_TRUE(store_->find(2)->log);
    EXPECT_EQ(allBytes(*store_->find(2)->log), std::string());
}

TEST_P(ReportStoreTest, RecomputesSignaturesOfEveryRow)
{
    Report old = makeReport("old", crashLog("EXC_BAD_ACCESS (0x0001)", "TLCallWindow"));
    old.signature.reset();
    add(old);
    add(makeReport("current", crashLog("EXC_BAD_ACCESS (0x0001)", "TLCallWindow")));

    const auto compute = [](const std::string *log) { return crashSignature(log, defaultSystemLibraries()); };
    // The result counts the signatures that changed. The second report already has the one that
    // would be computed, so only the first counts, and a second run finds nothing to do.
    EXPECT_EQ(store_->recomputeSignatures(compute), 1);
    const ListPage<SignatureSummary> groups = store_->signatures({}, SignatureOrder::LastSeen, 1);
    ASSERT_EQ(groups.items.size(), 1u);
    EXPECT_EQ(groups.items[0].reportCount, 2);
    EXPECT_EQ(store_->recomputeSignatures(compute), 0);

    // Another list of system libraries changes every signature.
    const auto everyModule = [](const std::string *log) { return crashSignature(log, {"com.tolva."}); };
    // With "com.tolva." counted among the system libraries, the only frame is passed over and the
    // signature shrinks to the exception, so both rows change.
    EXPECT_EQ(store_->recomputeSignatures(everyModule), 2);
    EXPECT_EQ(store_->find(1)->signature->text, "EXC_BAD_ACCESS (0x0001)");
}

// Bytes whose reading fails part way, as a spool file on a failing disk would.
class FailingBytes final : public ReportBytes {
public:
    // Promises 3 MiB although only the first 2 MiB can be read, so a store that trusts the size is
    // well into the report when the failure comes.
    std::int64_t size() const override { return 3 * 1024 * 1024; }
    std::int64_t readAt(std::int64_t offset, char *into, std::int64_t length) const override
    {
        if (offset >= 2 * 1024 * 1024)
            return -1;
        // Stops short at the 2 MiB mark: 64 bytes asked for 10 bytes before it give 10, and the
        // next read gives -1.
        const std::int64_t copied = std::min(length, 2 * 1024 * 1024 - offset);
        std::fill_n(into, copied, 'x');
        return copied;
    }
};

TEST_P(ReportStoreTest, ABodyThatCannotBeReadStoresNothing)
{
    ASSERT_EQ(add(makeReport("first", "log")), 1);
    // Once with a failing raw body and once with a failing log, as either can break off a report
    // that is half stored.
    for (const bool inLog : {false, true}) {
        Report report = makeReport("broken", "log");
        (inLog ? report.log : report.rawBody) = std::make_shared<FailingBytes>();
        const AddResult result = store_->add(report);
        EXPECT_EQ(result.outcome, AddOutcome::Failed) << inLog;
        EXPECT_FALSE(result.error.empty());
    }
    // Nothing of them is left: not a row, not a count, not a number.
    EXPECT_EQ(store_->reports({}, ReportOrder::NewestFirst, 1).totalItems, 1);
    // The broken reports were made with the same log text as the first and so have its signature;
    // a count left behind by them would raise this one above 1.
    EXPECT_EQ(store_->signatures({}, SignatureOrder::LastSeen, 1).items.at(0).reportCount, 1);
    // The two failed attempts used up no number.
    EXPECT_EQ(add(makeReport("next", "log")), 2);
}

TEST_P(ReportStoreTest, MigratesADatabaseThatKeptBlobsInItsRows)
{
    // A second database, since the one from SetUp already has the current layout. The old tables
    // have to be in place before the store opens it, because opening is what migrates them.
    const std::optional<std::string> database = newDatabase();
    ASSERT_TRUE(database);
    makeOlderDatabase(*database);
    std::string error;
    store_ = openReportStore(*database, &error);
    ASSERT_TRUE(store_) << error;

    const std::optional<Report> first = store_->find(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->clientVersion, "2.5.0.79");
    EXPECT_EQ(bytesOf(first->log), "Exception: A\nlong log");
    EXPECT_EQ(bytesOf(first->rawBody), "it froze");
    const ListPage<SignatureSummary> groups = store_->signatures({}, SignatureOrder::MostReports, 1);
    ASSERT_EQ(groups.items.size(), 2u);
    // Rows 1 and 2 share a signature id, and row 3 has none. The old database had no stored
    // counts, so these figures must come from its rows.
    EXPECT_EQ(groups.items[0].reportCount, 2);
    EXPECT_EQ(groups.items[0].newestReport, 2);
    EXPECT_EQ(groups.items[0].clientVersions, (std::vector<std::string>{"2.5.0.154", "2.5.0.79"}));
    EXPECT_FALSE(groups.items[1].signature);
    // Report 2 belongs to the signature and report 3 to the group without one, so this version
    // appears in two groups.
    EXPECT_EQ(store_->signatures(filter("", "2.5.0.154"), SignatureOrder::LastSeen, 1).totalItems, 2);
    // "froze" stands in the description of report 1 and "frozen" in the log of report 2. One match
    // each shows that whole words are compared and that both old columns can still be searched.
    EXPECT_EQ(store_->reports(filter("froze"), ReportOrder::NewestFirst, 1).totalItems, 1);
    EXPECT_EQ(store_->reports(filter("frozen"), ReportOrder::NewestFirst, 1).totalItems, 1);

    // Numbering and the aggregates go on from there; opening again changes nothing.
    EXPECT_EQ(add(makeReport("new", "new log")), 4);
    // The new store is opened before the assignment destroys the old one, so for a moment both
    // have the database open.
    store_ = openReportStore(*database, &error);
    ASSERT_TRUE(store_) << error;
    EXPECT_EQ(store_->reports({}, ReportOrder::NewestFirst, 1).totalItems, 4);
    // Still 2: opening the migrated database again must not count its rows a second time.
    EXPECT_EQ(store_->signatures({}, SignatureOrder::MostReports, 1).items[0].reportCount, 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, ReportStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &info) {
                             // The name becomes part of each test's name, where GoogleTest accepts
                             // only letters, digits and underscores, and it has to differ between
                             // the parameters.
                             return info.param == Backend::Sqlite ? "SQLite" : "PostgreSQL";
                         });
