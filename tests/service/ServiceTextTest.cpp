// Signatures, the shown forms of stored texts, and the reader check.
#include "reports/CrashSignature.h"
#include "pages/ListQuery.h"
#include "front/ReaderAccess.h"
#include "pages/ReportJson.h"
#include "pages/ReportPages.h"
#include "pages/TextDisplay.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

// Built so that each rule shows: the crashed thread is neither first nor last, system frames lie
// between the program's own, frame 4 has only an address for a name, and main comes fourth among
// the program's frames.
const std::string sampleLog = R"(**********

Date/Time:      2007-11-14 21:07:42.318 +0100
Version: 2.5.0.154 (2.5.0.154)

Exception:  EXC_BAD_ACCESS (0x0001)
Codes:      KERN_PROTECTION_FAILURE (0x0002) at 0x00000000

Thread 1:
0   libSystem.B.dylib       0x9000ab48 mach_msg_trap + 8
1   com.tolva.Tolva         0x000c71d0 TLAudioThreadMain + 280

Thread 0 Crashed:
0   libobjc.A.dylib         0x90a594c7 objc_msgSend + 23
1   com.tolva.Tolva         0x0003b2f4 -[TLCallController hangUp:] + 212
2   com.tolva.Tolva         0x0003a118 -[TLCallWindow windowWillClose:] + 88
3   com.apple.AppKit        0x93724cb8 -[NSWindow close] + 360
4   com.tolva.Tolva         0x00002b00 0x2b00 + 0
5   com.tolva.Tolva         0x00002a4c main + 64

Thread 2:
0   com.tolva.Tolva         0x000c71d0 TLNetworkThreadMain + 280
)";

// Goes on after the inserted text, so a "to" that contains "from" does not loop. "from" must not
// be empty: an empty text is found at every position and the loop would not end.
std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

TEST(CrashSignature, ExceptionAndTheCrashedThreadsOwnFramesWithoutAddresses)
{
    const CrashSignature signature = crashSignature(&sampleLog, defaultSystemLibraries());
    EXPECT_EQ(signature.text,
              "EXC_BAD_ACCESS (0x0001) KERN_PROTECTION_FAILURE (0x0002)\n"
              "com.tolva.Tolva -[TLCallController hangUp:]\n"
              "com.tolva.Tolva -[TLCallWindow windowWillClose:]\n"
              "com.tolva.Tolva ???");
    EXPECT_EQ(signature.id, signatureId(signature.text));
    EXPECT_EQ(signature.id.size(), 16u);

    // Another build, another load address, another faulting address: the same crash.
    std::string moved = replaced(sampleLog, "0x0003b2f4", "0x0004c2f4");
    moved = replaced(moved, "+ 212", "+ 216");
    moved = replaced(moved, "at 0x00000000", "at 0x0000abcd");
    moved = replaced(moved, "1   com.tolva.Tolva         0x0003", "1   com.tolva.Tolva  0x0004");
    EXPECT_EQ(crashSignature(&moved, defaultSystemLibraries()).id, signature.id);

    // A different frame is a different crash.
    const std::string other = replaced(sampleLog, "hangUp:", "dial:");
    EXPECT_NE(crashSignature(&other, defaultSystemLibraries()).id, signature.id);
}

TEST(CrashSignature, SystemLibrariesAreConfigurable)
{
    // With an empty list no library is skipped, so objc_msgSend takes the first of the three
    // places and the unnamed frame drops out. The expected text has 178 characters, fewer than
    // 200, so the match also proves that nothing follows it.
    EXPECT_EQ(crashSignature(&sampleLog, {}).text.substr(0, 200),
              "EXC_BAD_ACCESS (0x0001) KERN_PROTECTION_FAILURE (0x0002)\n"
              "libobjc.A.dylib objc_msgSend\n"
              "com.tolva.Tolva -[TLCallController hangUp:]\n"
              "com.tolva.Tolva -[TLCallWindow windowWillClose:]");
}

TEST(CrashSignature, LogsWithoutTheFormatShareOneSignature)
{
    struct Case {
        const char *name;
        std::optional<std::string> log;
        std::string expected;
    };
    // A missing log and an empty one get different texts. In the prose case words follow
    // "Crashed:" but no frame does, so nothing is recognised. Either half, exception or frames, is
    // enough for a signature of its own, and the carriage return before a line end is not kept.
    const Case cases[] = {
        {"no log", std::nullopt, "No log"},
        {"empty", "", "Unrecognised log"},
        {"prose", "it just quit\nThread 0 Crashed: no frames follow\n", "Unrecognised log"},
        {"frames without an exception", "Thread 0 Crashed:\n0 com.tolva.Tolva 0x1 main + 1\n",
         "Unknown exception\ncom.tolva.Tolva main"},
        {"exception without frames", "Exception:  EXC_CRASH (0x000a)\r\n", "EXC_CRASH (0x000a)"},
    };
    for (const Case &c : cases) {
        // Both overloads must agree. A null pointer means no log in either; the one for
        // ReportBytes returns a value that can be empty, hence the arrow.
        EXPECT_EQ(crashSignature(c.log ? &*c.log : nullptr, defaultSystemLibraries()).text, c.expected) << c.name;
        const std::shared_ptr<const ReportBytes> bytes = c.log ? bytesInMemory(*c.log) : nullptr;
        EXPECT_EQ(crashSignature(bytes.get(), defaultSystemLibraries())->text, c.expected) << c.name;
    }
}

TEST(CrashSignature, ReadInChunksAsFromAWhole)
{
    // The crashed thread far into a log, behind a line longer than any kept.
    const std::string log = "Exception:  EXC_CRASH (0x000a)\n" + std::string(3 * maxLineBytes, 'x') + "\n"
        + std::string(300000, '\n') + sampleLog;
    // The exception stands in the first line and the crashed thread more than 300000 bytes later,
    // so what was found early must be carried along to the end.
    const std::optional<CrashSignature> chunked = crashSignature(bytesInMemory(log).get(), defaultSystemLibraries());
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->text, crashSignature(&log, defaultSystemLibraries()).text);
    EXPECT_EQ(chunked->text.substr(0, 19), "EXC_CRASH (0x000a) ");
}

TEST(TextDisplay, FormatCharactersAreShownNotApplied)
{
    struct Case {
        std::string text, shown;
    };
    // Some literals are split because "\xae" followed by "e" would be read as one longer hex
    // escape. The length 19 keeps the bytes after the embedded nul, where a plain C string would
    // end. Tabs and line ends stay, as do right-to-left letters. Each bad byte gets its own
    // U+FFFD: the cut "\xe2\x80" gives two.
    const Case cases[] = {
        {"evil\xe2\x80\xae"
         "exe.live",
         "evil<U+202E>exe.live"}, // right-to-left override
        {"a\xe2\x81\xa6"
         "b\xe2\x81\xa9",
         "a<U+2066>b<U+2069>"}, // isolates
        {"zero\xe2\x80\x8bwidth\xef\xbb\xbf", "zero<U+200B>width<U+FEFF>"},
        {"soft\xc2\xad hyphen, next\xc2\x85line", "soft<U+00AD> hyphen, next<U+0085>line"},
        {std::string("bell\x07 nul\0 esc\x1b[31m", 19), "bell<U+0007> nul<U+0000> esc<U+001B>[31m"},
        {"line\xe2\x80\xa8sep", "line<U+2028>sep"},
        {"tab\tnew\nline\r\n", "tab\tnew\nline\r\n"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xa5 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x92\xa5 \xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        {"bad \xff byte, cut \xe2\x80", "bad \xef\xbf\xbd byte, cut \xef\xbf\xbd\xef\xbf\xbd"},
        {"<b>&amp;</b>", "<b>&amp;</b>"}, // HTML is the template engine's job
    };
    for (const Case &c : cases)
        EXPECT_EQ(visiblyEscaped(c.text), c.shown) << c.text;
}

TEST(TextDisplay, ClipsByLinesAndCharactersAndReadsSizes)
{
    EXPECT_EQ(clipped("short", 3, 200), "short");
    EXPECT_EQ(clipped("one\ntwo\nthree\nfour\nfive", 3, 200), "one\ntwo\nthree\xe2\x80\xa6");
    EXPECT_EQ(clipped(std::string(300, 'w'), 3, 200), std::string(200, 'w') + "\xe2\x80\xa6");
    // Characters, not bytes: a cut never splits one.
    EXPECT_EQ(clipped("\xc3\xa9\xc3\xa9\xc3\xa9", 3, 2), "\xc3\xa9\xc3\xa9\xe2\x80\xa6");
    // Three lines would be "a" and two empty ones; the line ends left at the cut go too, so the
    // ellipsis follows "a" directly.
    EXPECT_EQ(clipped("a\n\n\n\nb", 3, 200), "a\xe2\x80\xa6");

    // Below 1024 the count is in bytes; the larger sizes here get one decimal. 4902171 / 1048576
    // is about 4.68, so "4.7 MiB".
    EXPECT_EQ(readableSize(0), "0 bytes");
    EXPECT_EQ(readableSize(1023), "1023 bytes");
    EXPECT_EQ(readableSize(10 * 1024), "10.0 KiB");
    EXPECT_EQ(readableSize(4902171), "4.7 MiB");
}

TEST(ReaderAccess, TokenAsBasicPasswordOrBearer)
{
    const ReaderAccess access = ReaderAccess::withToken("s3cret-token");
    struct Case {
        const char *authorization;
        bool allowed;
    };
    // The scheme is matched without regard to case and needs a space after it; extra spaces around
    // a bearer token are ignored. With Basic the password alone counts: the user name may be
    // empty, but the token in its place is refused.
    const Case cases[] = {
        {"Bearer s3cret-token", true},
        {"bearer  s3cret-token ", true},
        {"Basic cmVhZGVyOnMzY3JldC10b2tlbg==", true},  // reader:s3cret-token
        {"Basic OnMzY3JldC10b2tlbg==", true},          // :s3cret-token, no user name
        {"Basic czNjcmV0LXRva2Vu", false},             // the token as user name, no password
        {"Basic cmVhZGVyOnMzY3JldC10b2tlbjE=", false}, // one character more
        {"Basic not base64!", false},
        {"Bearer s3cret-toke", false},
        {"Bearer ", false},
        {"Bearers3cret-token", false},
        {"Token s3cret-token", false},
        {"", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(access.allows(c.authorization), c.allowed) << c.authorization;
    EXPECT_TRUE(ReaderAccess::everyone().allows(""));
    EXPECT_FALSE(ReaderAccess::everyone().needsToken());

    EXPECT_TRUE(constantTimeEquals("", ""));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // The length counts as well: the fourth byte is a nul, which a C string comparison would not
    // see.
    EXPECT_FALSE(constantTimeEquals("abc", std::string_view("abc\0", 4)));
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

TEST(ReaderAccess, TokenFile)
{
    QTemporaryDir directory;
    // The temporary stream is closed at the end of its statement, so the content is in the file
    // before chmod. chmod sets the mode exactly, whereas the mode of a newly created file depends
    // on the umask.
    const auto write = [&](const char *name, const std::string &content, mode_t mode = 0600) {
        const std::string path = directory.filePath(name).toStdString();
        std::ofstream(path, std::ios::binary) << content;
        chmod(path.c_str(), mode);
        return path;
    };
    std::string error;
    EXPECT_EQ(readReaderToken(write("plain", "abcdef0123456789\n"), &error), "abcdef0123456789") << error;
    EXPECT_EQ(readReaderToken(write("crlf", "abcdef0123456789\r\nignored\n"), &error), "abcdef0123456789");
    const std::string plain = directory.filePath("plain").toStdString();
    const std::string link = directory.filePath("link").toStdString();
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    EXPECT_EQ(readReaderToken(link, &error), "abcdef0123456789") << error;

    // Each rule, and the words that say which one failed.
    const std::string fifo = directory.filePath("fifo").toStdString();
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the reader
    // must refuse it without waiting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string fifoLink = directory.filePath("fifo-link").toStdString();
    ASSERT_EQ(symlink(fifo.c_str(), fifoLink.c_str()), 0);
    struct Case {
        std::string path;
        const char *says;
    };
    // The list calls write() while it is built, so the files exist before the loop. In the rows
    // about modes the token itself passes: "abcdef0123456789" has exactly the 16 bytes required.
    const Case refused[] = {
        {write("empty", "\n"), "no token"},
        {write("space", "abcdef 0123456789\n"), "a space or a control character"},
        {write("short", "x\n"), "a token of 1 bytes: at least 16"},
        {write("group", "abcdef0123456789\n", 0640), "open to group or others (mode 0640)"},
        {write("everyone", "abcdef0123456789\n", 0666), "open to group or others (mode 0666)"},
        {write("all", "abcdef0123456789\n", 0777), "open to group or others (mode 0777)"},
        {fifo, "not a regular file"},
        {fifoLink, "not a regular file"},
        {"/dev/null", "not a regular file"},
        {directory.path().toStdString(), "not a regular file"},
        {directory.filePath("missing").toStdString(), "cannot be read"},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(readReaderToken(c.path, &error), std::nullopt) << c.path;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.path << ": " << error;
    }
    // A file of another user (not root) is refused: as root, give it to nobody.
    if (geteuid() == 0) {
        // The token and the mode 0600 satisfy the other rules, so the owner is the only reason
        // left to refuse it. Giving a file to another user needs root.
        const std::string others = write("others", "abcdef0123456789\n");
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
        EXPECT_EQ(readReaderToken(others, &error), std::nullopt);
        EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    }
}

TEST(ListQuery, ParsesAndWritesBack)
{
    std::string problem;
    const std::optional<ListQuery> query = parseListQuery({{"q", "a&b \"c\""},
                                                           {"version", "2.5.0.79"},
                                                           {"from", "2026-01-01"},
                                                           {"to", "2026-01-31"},
                                                           {"sort", "most"},
                                                           {"page", "3"}},
                                                          &problem);
    ASSERT_TRUE(query) << problem;
    EXPECT_EQ(query->filter.search, "a&b \"c\"");
    EXPECT_EQ(query->page, 3);
    EXPECT_EQ(signatureOrder(query->sort), SignatureOrder::MostReports);
    // The page comes from the second argument, not from the query, whose own page is 3, so one
    // query serves for any page. In the search text "&", space and quotes are escaped, so it
    // cannot end the parameter early.
    EXPECT_EQ(queryString(*query, 4),
              "?q=a%26b%20%22c%22&version=2.5.0.79&from=2026-01-01&to=2026-01-31&sort=most&page=4");
    EXPECT_EQ(queryString(ListQuery(), 1), "");

    // Dates need two-digit months and days and must exist, so month 13 is refused; pages start at
    // 1, and "2x" must not be read as 2.
    const QueryParameters refused[] = {
        {{"from", "2026-1-1"}}, {{"to", "yesterday"}}, {{"from", "2026-13-01"}}, {{"page", "0"}},
        {{"page", "2x"}},       {{"sort", "random"}},  {{"signature", "xyz"}},
    };
    for (const QueryParameters &parameters : refused) {
        EXPECT_FALSE(parseListQuery(parameters, &problem))
            << parameters.begin()->first << "=" << parameters.begin()->second;
        EXPECT_FALSE(problem.empty());
    }
    EXPECT_EQ(parseListQuery({{"signature", "none"}}, &problem)->filter.signatureId, "");
}

TEST(SearchTotals, ASearchBeyondTheLimitSaysMoreThanRatherThanCounting)
{
    ListQuery query;
    query.filter.search = "mach_msg_trap";
    ListPage<ReportSummary> capped;
    capped.items.push_back({});
    // The total has reached the limit and moreThanTotal is set, so the number is a lower bound.
    // The page says so in words and the JSON with a flag.
    capped.totalItems = searchedMatchLimit;
    capped.moreThanTotal = true;
    EXPECT_NE(signaturePage({"none", "x", {}, {}, std::nullopt}, capped, query).find("(more than 10,000 reports)"),
              std::string::npos);
    EXPECT_NE(reportListJson(capped, query).find("\"more_than_total\": true"), std::string::npos)
        << reportListJson(capped, query);
    // Other filters narrow the newest matches: the count is among those.
    capped.totalItems = 120;
    // The flag is still set, but 120 is below the limit, so the page chooses the other wording.
    EXPECT_NE(
        signaturePage({"none", "x", {}, {}, std::nullopt}, capped, query).find("120 among the newest 10,000 matches"),
        std::string::npos);
    ListPage<ReportSummary> counted = capped;
    counted.moreThanTotal = false;
    EXPECT_NE(signaturePage({"none", "x", {}, {}, std::nullopt}, counted, query).find("(120 reports)"),
              std::string::npos);
}

TEST(LogExcerpt, ALongLogShowsItsStartAndEndInWholeCharacters)
{
    // "é" is two bytes: the cuts must not split one, and drop no more than the
    // split one. The leading bytes put a cut at every place of the pattern.
    for (size_t lead = 0; lead < 6; ++lead) {
        // The pattern is 6 bytes long, so 0 to 5 leading bytes shift it through all its positions.
        // A log of at least three parts leaves something out in the middle.
        std::string log(lead, '>');
        while (log.size() < 3 * shownLogPartBytes)
            log += "caf\xc3\xa9 ";
        const LogExcerpt excerpt = logExcerpt(*bytesInMemory(log));
        const auto limit = static_cast<size_t>(shownLogPartBytes);
        EXPECT_LE(excerpt.start.size(), limit) << lead;
        EXPECT_GE(excerpt.start.size(), limit - 1) << lead;
        EXPECT_LE(excerpt.end.size(), limit) << lead;
        EXPECT_GE(excerpt.end.size(), limit - 1) << lead;
        EXPECT_EQ(static_cast<std::int64_t>(excerpt.start.size() + excerpt.end.size()) + excerpt.omittedBytes,
                  static_cast<std::int64_t>(log.size()));
        EXPECT_EQ(log.compare(0, excerpt.start.size(), excerpt.start), 0);
        EXPECT_EQ(log.compare(log.size() - excerpt.end.size(), excerpt.end.size(), excerpt.end), 0);
        EXPECT_NE(static_cast<unsigned char>(excerpt.start.back()), 0xc3) << lead;
        // Bytes after the first in a UTF-8 character have the top bits 10: 0xa9 & 0xC0 is 0x80,
        // which would mean the second half of an "é".
        EXPECT_NE(static_cast<unsigned char>(excerpt.end.front()) & 0xC0, 0x80) << lead;
    }
    const std::string shortLog = "short log";
    EXPECT_EQ(logExcerpt(*bytesInMemory(shortLog)).start, shortLog);
    EXPECT_EQ(logExcerpt(*bytesInMemory(shortLog)).omittedBytes, 0);
}
