// Several services on one PostgreSQL database behave like one.
#include "store/ReportStore.h"
#include "ServiceProcess.h"
#include "SharedPostgres.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

// Eight threads send the same reports to both services. The test then checks that an id gets one
// number from either service, that no number is given twice and that none is left out.
TEST(PostgresServices, TwoServicesStoreEachReportOnceAndNumberWithoutGaps)
{
    TemporaryPostgres &postgres = sharedPostgres();
    // Without PostgreSQL on the machine the test is skipped; a PostgreSQL that is there but does
    // not run is a failure.
    if (postgres.isMissing())
        GTEST_SKIP() << postgres.problem();
    ASSERT_TRUE(postgres.isRunning()) << postgres.problem();
    const std::optional<std::string> database = postgres.newDatabase();
    ASSERT_TRUE(database) << postgres.problem();

    ServiceProcess first({}, QString::fromStdString(*database));
    ServiceProcess second({}, QString::fromStdString(*database));
    ASSERT_TRUE(first.isListening()) << first.errorOutput().toStdString();
    ASSERT_TRUE(second.isListening()) << second.errorOutput().toStdString();

    // Each report goes to both services at about the same time, as a resend
    // through a load balancer would; a third of them carry no id.
    constexpr int clients = 8;
    constexpr int reportsPerClient = 12;
    // Guards the two answer containers and the failure count, which all threads write. Threads
    // only count failures; the checks follow after the join.
    std::mutex mutex;
    std::map<std::string, std::set<std::string>> answersById;
    std::vector<std::string> answersWithoutId;
    int failures = 0;
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        // The client number is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, client] {
            httplib::Client toFirst("127.0.0.1", first.port());
            httplib::Client toSecond("127.0.0.1", second.port());
            for (int i = 0; i < reportsPerClient; ++i) {
                // Of the 12 reports, numbers 0, 3, 6 and 9 go without an id, and the other 8 carry
                // one.
                const bool withId = i % 3 != 0;
                const std::string id = "client" + std::to_string(client) + "-report" + std::to_string(i);
                httplib::Headers headers{{"X-Tolva-Bug-Report", "Tolva"}};
                if (withId)
                    headers.emplace("X-Tolva-Report-Id", id);
                const std::string body = "desc=" + id + "&log=Exception:%20EXC_BAD_ACCESS";
                // The service asked first alternates: report 1 of client 0 goes to the first
                // service first, report 1 of client 1 to the second. Neither service is always the
                // one that sees a report as new.
                for (httplib::Client *service :
                     {(client + i) % 2 ? &toFirst : &toSecond, (client + i) % 2 ? &toSecond : &toFirst}) {
                    const httplib::Result result = service->Post("/ui/3/2.5.0.154/en/errorreport", headers, body,
                                                                 "application/x-www-form-urlencoded");
                    std::lock_guard lock(mutex);
                    if (!result || result->status != 200) {
                        ++failures;
                        continue;
                    }
                    if (withId)
                        answersById[id].insert(result->body);
                    else
                        answersWithoutId.push_back(result->body);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_EQ(failures, 0);

    // One answer per id, whichever service heard it.
    const std::regex thanks(R"(^Thank you: crash report (\d+) received\.\n$)");
    std::set<std::int64_t> numbers;
    for (const auto &[id, answers] : answersById) {
        // The set merges equal answers, so a second entry would mean that the two services gave
        // one report different numbers.
        ASSERT_EQ(answers.size(), 1u) << id;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(*answers.begin(), match, thanks)) << *answers.begin();
        // Inserting fails when the number already belongs to another report.
        EXPECT_TRUE(numbers.insert(std::stoll(match[1])).second) << id;
    }
    for (const std::string &answer : answersWithoutId) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(answer, match, thanks)) << answer;
        EXPECT_TRUE(numbers.insert(std::stoll(match[1])).second) << answer;
    }
    // There are 8 * 12 = 96 reports. The 64 with an id are stored once each; the 32 without one
    // are stored at each service, which makes 64 more, 128 in all.
    const size_t expected = clients * reportsPerClient / 3 * 2 + clients * reportsPerClient / 3 * 2;
    ASSERT_EQ(answersById.size(), static_cast<size_t>(clients * reportsPerClient / 3 * 2));
    EXPECT_EQ(numbers.size(), expected);
    // 128 different numbers with 1 as the lowest and 128 as the highest leave no room for a gap.
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), static_cast<std::int64_t>(expected));

    std::string error;
    const std::unique_ptr<ReportStore> store = openReportStore(*database, &error);
    ASSERT_TRUE(store) << error;
    // Counts the rows in the database itself, so a report stored twice behind equal answers would
    // show here.
    EXPECT_EQ(store->reports({}, ReportOrder::NewestFirst, 1).totalItems, static_cast<std::int64_t>(expected));
    EXPECT_TRUE(first.stop());
    EXPECT_TRUE(second.stop());
}
