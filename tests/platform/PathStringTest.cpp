/*
 * Checks splitting, joining and tilde expansion of paths as plain strings, with a temporary home
 * folder supplying the expected expansions.
 */
#include "platform/foundation/PathString.h"
#include "TemporaryHome.h"

#include <gtest/gtest.h>

using namespace platform;

using namespace PathString;

TEST(PathString, Components)
{
    struct Case {
        QString path, last, deleted;
    };
    // The root is its own last component and its own parent. Trailing and doubled slashes are
    // dropped: "/a/b/" gives "b" and "/a".
    const Case cases[] = {
        {"/X/R.app", "R.app", "/X"}, {"/R.app", "R.app", "/"}, {"/", "/", "/"},
        {"/a/b/", "b", "/a"},        {"name", "name", ""},     {"a//b", "b", "a"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(lastPathComponent(c.path), c.last) << c.path.toStdString();
        EXPECT_EQ(stringByDeletingLastPathComponent(c.path), c.deleted) << c.path.toStdString();
    }
    EXPECT_EQ(stringByAppendingPathComponent("/X", "Tolva.app"), "/X/Tolva.app");
    EXPECT_EQ(stringByAppendingPathComponent("/", "Tolva.app"), "/Tolva.app");
    // An existing trailing slash is not doubled, and appending leaves the tilde unexpanded.
    EXPECT_EQ(stringByAppendingPathComponent("~/.Trash/", "f.txt"), "~/.Trash/f.txt");
}

TEST(PathString, TildeExpansion)
{
    TemporaryHome home;
    EXPECT_EQ(stringByExpandingTildeInPath("~/Library/Logs"), home.path() + "/Library/Logs");
    EXPECT_EQ(stringByExpandingTildeInPath("~"), home.path());
    // Only a leading tilde is expanded.
    EXPECT_EQ(stringByExpandingTildeInPath("/abs/~"), "/abs/~");
}
