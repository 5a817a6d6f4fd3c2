/*
 * Exercises existence checks and moves on real files, within one file system and across two.
 * treeAt turns a path into a map of its items, so a test can compare the map taken before a move
 * with the one found afterwards, at the destination on success or at the source on failure.
 * makeSampleFolder builds the tree to be moved, and the CrossDevice fixture mounts a second, small
 * file system below the temporary folder. Its tests call mountOther first and skip when the mount
 * fails.
 */
#include "platform/foundation/FileManager.h"
#include "TemporaryMount.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {

// What a move has to keep of each item below a path: kind, permissions,
// modification time, and the contents or the link's target.
struct Item {
    mode_t mode;
    // Whole seconds only, so a move that drops the fraction of a second still compares equal.
    qint64 modifiedSeconds;
    // Stays empty for folders and for a regular file that cannot be opened.
    QByteArray contents;
    bool operator==(const Item &other) const = default;
};
using Tree = QMap<QString, Item>;

// Adds the item at path and, for a folder, everything below it, keyed by the path relative to the
// start. A path that does not exist adds nothing, so its tree is empty. The map sorts its keys, so
// the order in which readdir returns names does not affect a comparison.
void collect(const QByteArray &path, const QString &relative, Tree &tree)
{
    struct stat status {};
    // lstat describes a link itself rather than its target; with stat a dangling link would be
    // left out and a link to a folder would be walked into.
    if (lstat(path.constData(), &status) != 0)
        return;
    Item item{status.st_mode, qint64(status.st_mtim.tv_sec), {}};
    if (S_ISREG(status.st_mode)) {
        QFile file(QFile::decodeName(path));
        if (file.open(QIODevice::ReadOnly))
            item.contents = file.readAll();
    } else if (S_ISLNK(status.st_mode)) {
        char target[4096];
        // readlink writes no terminator, so the returned length decides how much of the buffer is
        // used; a failure (-1) gives empty contents.
        const ssize_t length = readlink(path.constData(), target, sizeof target);
        item.contents = QByteArray(target, length > 0 ? int(length) : 0);
    } else if (S_ISDIR(status.st_mode)) {
        if (DIR *directory = opendir(path.constData())) {
            while (dirent *entry = readdir(directory)) {
                const QByteArray name = entry->d_name;
                if (name != "." && name != "..")
                    collect(path + '/' + name, relative + '/' + QFile::decodeName(name), tree);
            }
            closedir(directory);
        }
    }
    tree.insert(relative, item);
}

Tree treeAt(const QString &path)
{
    Tree tree;
    collect(QFile::encodeName(path), QStringLiteral("."), tree);
    return tree;
}

// Creates missing parent folders too. The ASSERT macros return from this helper only, so the
// calling test carries on after a failure here.
void writeFile(const QString &path, const QByteArray &contents, mode_t mode = 0644, qint64 modified = 1000000000)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(contents);
    file.close();
    const QByteArray native = QFile::encodeName(path);
    // chmod is not subject to the umask, unlike the mode of a newly created file. The times come
    // after the file is closed, because writing would set them anew.
    ASSERT_EQ(chmod(native.constData(), mode), 0);
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, native.constData(), times, 0), 0);
}

// A folder with a bit of everything a move has to carry.
void makeSampleFolder(const QString &path)
{
    writeFile(path + QStringLiteral("/notes.txt"), "first\n", 0640, 1100000000);
    writeFile(path + QStringLiteral("/script.sh"), "#!/bin/sh\n", 0755, 1200000000);
    writeFile(path + QStringLiteral("/inner/empty"), QByteArray(), 0600, 1300000000);
    // Relative target: it resolves inside the folder both before and after a move, and must be
    // carried over as text.
    ASSERT_EQ(symlink("../notes.txt", QFile::encodeName(path + QStringLiteral("/inner/link")).constData()), 0);
    ASSERT_EQ(symlink("nowhere", QFile::encodeName(path + QStringLiteral("/dangling")).constData()), 0);
    ASSERT_EQ(chmod(QFile::encodeName(path + QStringLiteral("/inner")).constData(), 0750), 0);
    // The time of inner has to be set last, since creating empty and link in it updates its
    // modification time.
    const timespec times[2] = {{1400000000, 0}, {1400000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(path + QStringLiteral("/inner")).constData(), times, 0), 0);
}

// A second file system inside the temporary folder, or a reason to skip.
class CrossDevice : public ::testing::Test {
protected:
    // The mount point has to exist before the mount, and files for the other side may only be
    // created after it, or they would land in the plain folder underneath.
    bool mountOther(int sizeInKiB = 4096)
    {
        QDir().mkpath(other());
        mount_.emplace(other(), sizeInKiB);
        return mount_->isMounted();
    }
    // Call only after mountOther, which fills mount_; before that the optional is empty.
    std::string skipReason() const
    {
        return "cannot mount a tmpfs here (" + mount_->error().toStdString()
            + "), so moves across file systems are not exercised";
    }
    QString local(const QString &name) const { return root_.filePath(QStringLiteral("local/") + name); }
    QString other(const QString &name = QString()) const
    {
        return root_.filePath(QStringLiteral("other")) + (name.isEmpty() ? QString() : QLatin1Char('/') + name);
    }

    QTemporaryDir root_;
    std::optional<TemporaryMount> mount_; // unmounted before root_ is removed
};

} // namespace

TEST(FileManager, FileExistsAtPath)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("file")), "x");
    ASSERT_EQ(symlink("missing", QFile::encodeName(root.filePath(QStringLiteral("dangling"))).constData()), 0);
    const FileManager &manager = FileManager::defaultManager();
    EXPECT_TRUE(manager.fileExistsAtPath(root.filePath(QStringLiteral("file"))));
    EXPECT_TRUE(manager.fileExistsAtPath(root.path()));
    EXPECT_FALSE(manager.fileExistsAtPath(root.filePath(QStringLiteral("missing"))));
    EXPECT_FALSE(manager.fileExistsAtPath(root.filePath(QStringLiteral("dangling")))) << "links are followed";
    EXPECT_FALSE(manager.fileExistsAtPath(QString()));
}

TEST(FileManager, MovesAFileAndAFolderOnOneFileSystem)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("a.txt")), "contents");
    makeSampleFolder(root.filePath(QStringLiteral("folder")));
    const Tree folder = treeAt(root.filePath(QStringLiteral("folder")));

    FileManager &manager = FileManager::defaultManager();
    ASSERT_TRUE(manager.movePath(root.filePath(QStringLiteral("a.txt")), root.filePath(QStringLiteral("b.txt"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("a.txt"))));
    // A single file yields one item under the key ".". If b.txt were missing, value() would return
    // an item with empty contents and the comparison would fail.
    EXPECT_EQ(treeAt(root.filePath(QStringLiteral("b.txt"))).value(QStringLiteral(".")).contents, "contents");

    ASSERT_TRUE(manager.movePath(root.filePath(QStringLiteral("folder")), root.filePath(QStringLiteral("moved"))));
    EXPECT_FALSE(QFileInfo::exists(root.filePath(QStringLiteral("folder"))));
    EXPECT_EQ(treeAt(root.filePath(QStringLiteral("moved"))), folder);
}

TEST(FileManager, FailsWithoutSourceOrDestinationFolder)
{
    QTemporaryDir root;
    writeFile(root.filePath(QStringLiteral("a")), "x");
    FileManager &manager = FileManager::defaultManager();
    EXPECT_FALSE(manager.movePath(root.filePath(QStringLiteral("missing")), root.filePath(QStringLiteral("b"))));
    // The missing folders no/such are not created on the way; the move fails and the source stays,
    // as the last check confirms.
    EXPECT_FALSE(manager.movePath(root.filePath(QStringLiteral("a")), root.filePath(QStringLiteral("no/such/b"))));
    EXPECT_FALSE(manager.movePath(QString(), root.filePath(QStringLiteral("b"))));
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("a"))));
}

TEST_F(CrossDevice, NeverReplacesAnExistingDestination)
{
    // The skip covers the cases within one file system as well, as they share the loop below.
    if (!mountOther())
        GTEST_SKIP() << skipReason();
    enum Kind { File, EmptyFolder, FullFolder };
    struct Case {
        Kind source;
        Kind destination;
        bool acrossFileSystems;
    };
    // A plain POSIX rename silently replaces a file with a file and an empty folder with a folder,
    // so those rows need an explicit refusal from movePath.
    const Case cases[] = {
        {File, File, false},
        {File, EmptyFolder, false},
        {EmptyFolder, EmptyFolder, false},
        {FullFolder, EmptyFolder, false},
        {FullFolder, File, false},
        {File, File, true},
        {File, EmptyFolder, true},
        {EmptyFolder, EmptyFolder, true},
        {FullFolder, EmptyFolder, true},
        {FullFolder, File, true},
    };
    int number = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("item%1").arg(++number);
        // The tag matters for files only: it gives source and destination different contents, so a
        // replaced file shows up in the tree comparison.
        const auto make = [](const QString &path, Kind kind, const QByteArray &tag) {
            if (kind == File)
                writeFile(path, tag);
            else if (kind == EmptyFolder)
                QDir().mkpath(path);
            else
                makeSampleFolder(path);
        };
        const QString from = local(name);
        // For example, case 1 moves local/item1 to local/item1.taken, while case 6 moves
        // local/item6 to other/item6.
        const QString to = c.acrossFileSystems ? other(name) : local(name + QStringLiteral(".taken"));
        make(from, c.source, "source");
        make(to, c.destination, "destination");
        const Tree source = treeAt(from);
        const Tree destination = treeAt(to);

        EXPECT_FALSE(FileManager::defaultManager().movePath(from, to)) << number;
        EXPECT_EQ(treeAt(from), source) << number;
        EXPECT_EQ(treeAt(to), destination) << number;
    }
}

TEST_F(CrossDevice, MovesFilesAndFoldersWithLinksModesAndTimes)
{
    if (!mountOther())
        GTEST_SKIP() << skipReason();
    makeSampleFolder(local(QStringLiteral("folder")));
    // Mode 0604 differs from what creating a file under a common umask gives (0644 with 022), so a
    // copy that forgets the permissions is noticed.
    writeFile(local(QStringLiteral("single.log")), QByteArray(300000, 'x'), 0604, 1500000000);
    ASSERT_EQ(symlink("single.log", QFile::encodeName(local(QStringLiteral("link"))).constData()), 0);

    // The order matters: when link is moved, single.log has already left the local side, so the
    // link dangles and must be moved without following it.
    for (const char *name : {"folder", "single.log", "link"}) {
        const QString from = local(QString::fromLatin1(name));
        const QString to = other(QString::fromLatin1(name));
        const Tree before = treeAt(from);
        ASSERT_TRUE(FileManager::defaultManager().movePath(from, to)) << name;
        // exists() follows links and is false for a dangling one, so a link left behind is only
        // caught by isSymLink().
        EXPECT_FALSE(QFileInfo(from).exists() || QFileInfo(from).isSymLink()) << name;
        EXPECT_EQ(treeAt(to), before) << name;
    }
}

TEST_F(CrossDevice, AFailingCopyLeavesTheSourceWholeAndNoPartialCopy)
{
    if (!mountOther(256)) // too small for what follows
        GTEST_SKIP() << skipReason();
    makeSampleFolder(local(QStringLiteral("folder")));
    // 1 MiB cannot fit in the 256 KiB mount, while the small sample files can, so the copy of the
    // folder may fail halfway through.
    writeFile(local(QStringLiteral("folder/big.bin")), QByteArray(1 << 20, 'b'));
    writeFile(local(QStringLiteral("big.bin")), QByteArray(1 << 20, 'b'));

    for (const char *name : {"folder", "big.bin"}) {
        const QString from = local(QString::fromLatin1(name));
        const Tree before = treeAt(from);
        EXPECT_FALSE(FileManager::defaultManager().movePath(from, other(QString::fromLatin1(name)))) << name;
        EXPECT_EQ(treeAt(from), before) << name;
        // Hidden and System entries are included so that a leftover dotfile or broken link also
        // counts as a partial copy.
        EXPECT_TRUE(QDir(other()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            << name << ": the partial copy is removed";
    }
}
