/*
 * Checks which texts can become a Url and that an accepted text comes back from it unchanged,
 * without any normalising.
 */
#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(Url, AcceptsOnlyWhatThePlatformAccepts)
{
    struct Case {
        QString text;
        bool accepted;
    };
    // A percent sign needs two hex digits after it, so "%4a" passes while "%4" and "%zz" do not.
    // One "#" may start a fragment; a second one is refused.
    const Case cases[] = {
        {"http://127.0.0.1:8080/ui/3/2.5.0.79/en/errorreport", true},
        {"callto://+1%20(555)%20123-4567", true},
        {"cow", true},
        {"http://h/a[1]", true},
        {"http://h/#frag", true},
        {"http://h/#a#b", false},
        {"", false},
        {"http://h/a b", false},
        {"http://h/\"", false},
        {"http://h/<>", false},
        {"http://h/%", false},
        {"http://h/%4", false},
        {"http://h/%zz", false},
        {"http://h/%4a", true},
        {QString::fromUtf8("http://h/caf\xc3\xa9"), false},
        {"http://h/\t", false},
        {"http://h/{x}", false},
        {"http://h/|", false},
    };
    for (const Case &c : cases) {
        const std::optional<Url> url = Url::URLWithString(c.text);
        EXPECT_EQ(url.has_value(), c.accepted) << c.text.toStdString();
        if (url) {
            EXPECT_EQ(url->absoluteString(), c.text);
        }
    }
}

// A text without a scheme, such as "cow", is still a Url, and its scheme is then empty.
TEST(Url, Scheme)
{
    EXPECT_EQ(Url::URLWithString("callto://x")->scheme(), "callto");
    EXPECT_EQ(Url::URLWithString("cow")->scheme(), "");
}
