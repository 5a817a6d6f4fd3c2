/*
 * Checks how a client version is compared with the latest version the server names, and how that
 * answer is shortened for the log. Each GateCase runs through the one body of ClientIsOlder as a
 * separate named test, while the log test loops over a local table. Neither keeps state between
 * cases, so a new case is just a new row.
 */
#include "Crash/VersionGate.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct GateCase {
    const char *name;
    std::optional<QString> client;
    std::optional<QString> latest;
    bool older;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// GateCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const GateCase &gate, std::ostream *out)
{
    *out << gate.name;
}

class ClientIsOlder : public ::testing::TestWithParam<GateCase> {};

TEST_P(ClientIsOlder, ComparesAllButTheThirdComponent)
{
    EXPECT_EQ(clientIsOlderThanLatest(GetParam().client, GetParam().latest), GetParam().older);
}

// OlderBuild needs a comparison by number: 79 is below 154, though as text "154" sorts first.
// NewerClient shows the second component outranking the last, since 2.6 beats 2.5 although 10 is
// below 154. The names given by the lambda must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Versions, ClientIsOlder,
    ::testing::Values(
        GateCase{"OlderBuild", QStringLiteral("2.5.0.79"), QStringLiteral("2.5.0.154"), true},
        GateCase{"SameVersion", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.0.154"), false},
        GateCase{"NewerClient", QStringLiteral("2.6.0.10"), QStringLiteral("2.5.0.154"), false},
        // Read after the "F": without the drop it would pack to 0 and let the report go.
        GateCase{"LeadingFDropped", QStringLiteral("2.5.0.79"), QStringLiteral("F2.5.0.154"), true},
        GateCase{"OnlyOneFDropped", QStringLiteral("2.5.0.79"), QStringLiteral("FF2.5.0.154"), false},
        GateCase{"LowerCaseFStays", QStringLiteral("2.5.0.79"), QStringLiteral("f2.5.0.154"), false},
        GateCase{"LatestThirdComponentIgnored", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.7.154"), false},
        GateCase{"ClientThirdComponentIgnored", QStringLiteral("2.5.9.79"), QStringLiteral("2.5.0.154"), true},
        GateCase{"TrailingTextIgnored", QStringLiteral("2.5.0.154"), QStringLiteral("2.5.0.155\n<html>"), true},
        GateCase{"NoAnswer", QStringLiteral("2.5.0.79"), std::nullopt, false},
        GateCase{"AnswerThatIsNoVersion", QStringLiteral("2.5.0.79"), QStringLiteral("<html>"), false},
        GateCase{"NoClientVersion", std::nullopt, QStringLiteral("2.5.0.154"), true},
        // Only the ignored component is set, so the latest packs to 0 as compared.
        GateCase{"NoClientVersionAgainstThirdComponentOnly", std::nullopt, QStringLiteral("0.0.5.0"), false},
        GateCase{"NeitherVersion", std::nullopt, std::nullopt, false}),
    [](const ::testing::TestParamInfo<GateCase> &info) { return std::string(info.param.name); });

// The limit falls between the last two rows: 80 characters pass unchanged, while 81 become the
// first 80 plus an ellipsis. "2.5\r\n" also gets the mark, and its carriage return goes with the
// line break.
TEST(VersionAnswerForLog, KeepsTheFirstLineUpToEightyCharacters)
{
    const QString eighty(80, QLatin1Char('9'));
    const struct {
        std::optional<QString> answer;
        QString logged;
    } cases[] = {
        {std::nullopt, QStringLiteral("(null)")},
        {QString(), QString()},
        {QStringLiteral("2.5.0.154"), QStringLiteral("2.5.0.154")},
        {QStringLiteral("2.5.0.155\n<html>"), QStringLiteral("2.5.0.155…")},
        {QStringLiteral("2.5\r\n"), QStringLiteral("2.5…")},
        {eighty, eighty},
        {eighty + QLatin1Char('0'), eighty + QStringLiteral("…")},
    };
    for (const auto &entry : cases)
        EXPECT_EQ(versionAnswerForLog(entry.answer), entry.logged) << entry.answer.value_or("(nullopt)").toStdString();
}

} // namespace
