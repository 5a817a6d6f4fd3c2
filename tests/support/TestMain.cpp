#include "TestEnvironment.h"

#include <QApplication>

#include <gtest/gtest.h>

// Every suite gets a QApplication on the offscreen platform, so that widgets,
// timers and the event loop work without a display.
int main(int argc, char **argv)
{
    setTestEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
