/*
 * Moves real files to the Trash with trashFileAtPath, inside a temporary home whose .Trash folder
 * is made before each test. The checks compare the returned bool, what is left at the source, what
 * arrived in the Trash and what was logged. One test swaps in FileManager subclasses to see which
 * manager is asked and which one moves; another mounts a separate file system on the Trash.
 */
#include "NSAdditions/NSFileManagerAdditions.h"

#include "CapturedLog.h"
#include "platform/foundation/AssertionHandler.h"
#include "SourceLine.h"
#include "TemporaryHome.h"
#include "TemporaryMount.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace platform;

using NSFileManagerAdditions::trashFileAtPath;

namespace {

QString readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as an empty string, so the tests compare with non-empty
    // contents, which a missing file cannot match.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList trashEntries(const TemporaryHome &home)
{
    // Hidden entries are listed so that a stray dot file would show in the counts. Sorting by name
    // lets tests index the result: a plain name comes before the same name with a suffix.
    return QDir(home.filePath(QStringLiteral(".Trash")))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

class Trash : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a Trash.
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".Trash")))); }

    TemporaryHome home;
    CapturedLog log;
};

} // namespace

TEST_F(Trash, SameNameTwiceGetsSixCharactersAfterTheExtension)
{
    const QString first = home.writeFile(QStringLiteral("Documents/report.txt"), "first");
    const QString second = home.writeFile(QStringLiteral("Desktop/report.txt"), "second");

    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), first));
    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), second));

    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
    const QStringList entries = trashEntries(home);
    ASSERT_EQ(entries.size(), 2) << entries.join(u' ').toStdString();
    EXPECT_EQ(entries[0], QStringLiteral("report.txt"));
    // The suffix follows the extension with no separator, as in "report.txt7K2Q9A", so the second
    // file no longer ends in ".txt".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^report\\.txt[0-9A-Z]{6}$")).match(entries[1]).hasMatch())
        << entries[1].toStdString();
    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/report.txt"))), QStringLiteral("first"));
    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/") + entries[1])), QStringLiteral("second"));
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(Trash, FolderAndTrailingSeparator)
{
    home.writeFile(QStringLiteral("Project/src/main.c"), "int main;");
    home.writeFile(QStringLiteral("Other/notes"), "n");

    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), home.filePath(QStringLiteral("Project"))));
    // Nothing follows the last separator of this path, so the entry's name has to come from the
    // component before it: "Other".
    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), home.filePath(QStringLiteral("Other/"))));

    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/Project/src/main.c"))), QStringLiteral("int main;"));
    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/Other/notes"))), QStringLiteral("n"));
    EXPECT_EQ(trashEntries(home), (QStringList{QStringLiteral("Other"), QStringLiteral("Project")}));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Project"))));
}

TEST_F(Trash, NothingAtThePathIsDoneAlready)
{
    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), home.filePath(QStringLiteral("missing.txt"))));
    EXPECT_TRUE(trashEntries(home).isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(Trash, WithoutTrashFolderBothMovesFailAndOneLineIsLogged)
{
    // Takes away what SetUp made, so that neither the plain name nor a suffixed one has a folder
    // to land in.
    ASSERT_TRUE(QDir(home.filePath(QStringLiteral(".Trash"))).removeRecursively());
    const QString path = home.writeFile(QStringLiteral("keep.txt"), "still here");

    EXPECT_FALSE(trashFileAtPath(FileManager::defaultManager(), path));
    EXPECT_EQ(readFile(path), QStringLiteral("still here"));
    // Comparing the whole list also proves that the two failed moves give one line, not one each.
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Attempt to move file %1 to trash failed").arg(path)});
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral(".Trash")))) << "the Trash is not created";
}

TEST_F(Trash, NullOrEmptyPathIsAnAssertionFailure)
{
    // The first value holds no string and the second holds an empty one, so each half of the
    // asserted condition fails once.
    for (const std::optional<QString> &path : {std::optional<QString>(), std::optional<QString>(QString())}) {
        try {
            trashFileAtPath(FileManager::defaultManager(), path);
            // Reached only when the call returns normally, which would otherwise let the test pass
            // without checking anything.
            ADD_FAILURE() << "no assertion failure";
        } catch (const AssertionFailure &failure) {
            EXPECT_EQ(failure.method(), QStringLiteral("trashFileAtPath:"));
            EXPECT_EQ(failure.module(), QStringLiteral("NSAdditions/NSFileManagerAdditions"));
            EXPECT_EQ(
                failure.description(),
                QStringLiteral("Invalid parameter not satisfying: sourcePath != nil && [sourcePath length] != 0"));
            // The reported line number is looked up in the module's source, so it must point at
            // the handler call itself and not merely near it.
            EXPECT_TRUE(sourceLine(failure.module(), failure.line()).contains(QStringLiteral("handleFailureInMethod")))
                << "line " << failure.line();
        }
    }
    EXPECT_TRUE(trashEntries(home).isEmpty());
}

namespace {

// The real manager, noting which moves reach it.
class WatchedFileManager final : public FileManager {
public:
    bool movePath(const QString &from, const QString &to) override
    {
        // Noted before the move is tried, so a move that fails is recorded too.
        moves.append(from + QStringLiteral(" -> ") + to);
        return FileManager::movePath(from, to);
    }
    QStringList moves;
};

// A receiver that sees a file everywhere (or nowhere) and must not move anything.
class ReceiverOnly final : public FileManager {
public:
    explicit ReceiverOnly(bool exists) : exists_(exists) {}
    bool fileExistsAtPath(const QString &) const override { return exists_; }
    bool movePath(const QString &, const QString &) override
    {
        ADD_FAILURE() << "a move reached the receiver";
        return false;
    }

private:
    bool exists_;
};

} // namespace

TEST_F(Trash, TheReceiverAnswersExistenceAndTheDefaultManagerMoves)
{
    WatchedFileManager watched;
    // Declared after the manager it refers to, so the override ends before that manager is
    // destroyed.
    ScopedOverride<FileManager> installed(watched);
    const QString path = home.writeFile(QStringLiteral("a.txt"), "a");
    const QString taken = home.writeFile(QStringLiteral(".Trash/a.txt"), "older");

    // The file does exist, but the receiver's answer decides: the call reports success and no move
    // is tried.
    ReceiverOnly saysNothing(false);
    EXPECT_TRUE(trashFileAtPath(saysNothing, path));
    EXPECT_TRUE(watched.moves.isEmpty());

    ReceiverOnly saysThere(true);
    EXPECT_TRUE(trashFileAtPath(saysThere, path));
    // The first move fails because "a.txt" is already in the Trash, and the second goes to a
    // suffixed name. Both reach the installed default manager, none the receiver.
    ASSERT_EQ(watched.moves.size(), 2);
    EXPECT_EQ(watched.moves[0], path + QStringLiteral(" -> ") + taken);
    // Source and plain target are repeated unchanged, so the second record is the first plus six
    // characters.
    EXPECT_TRUE(watched.moves[1].startsWith(watched.moves[0]));
    EXPECT_EQ(watched.moves[1].size(), watched.moves[0].size() + 6);
    EXPECT_EQ(readFile(taken), QStringLiteral("older"));
}

TEST_F(Trash, AcrossFileSystems)
{
    // A plain rename cannot cross file systems, so with a tmpfs on the Trash the contents have to
    // be copied and the source removed.
    TemporaryMount trashVolume(home.filePath(QStringLiteral(".Trash")));
    if (!trashVolume.isMounted())
        GTEST_SKIP() << "cannot mount a tmpfs on the Trash (" << trashVolume.error().toStdString()
                     << "), so trashing across file systems is not exercised";
    home.writeFile(QStringLiteral("Logs/app.log"), "log text");
    home.writeFile(QStringLiteral("Logs/old/app.log.1"), "older text");
    const QString single = home.writeFile(QStringLiteral("single.txt"), "single");

    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), home.filePath(QStringLiteral("Logs"))));
    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(), single));
    EXPECT_TRUE(trashFileAtPath(FileManager::defaultManager(),
                                home.writeFile(QStringLiteral("x/single.txt"), "second")));

    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("Logs"))));
    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/Logs/old/app.log.1"))), QStringLiteral("older text"));
    EXPECT_EQ(readFile(home.filePath(QStringLiteral(".Trash/single.txt"))), QStringLiteral("single"));
    // The folder "Logs", "single.txt" and the second "single.txt" under another name: the
    // collision is resolved across file systems as well.
    EXPECT_EQ(trashEntries(home).size(), 3);
    EXPECT_TRUE(log.lines.isEmpty());
}
