#include "TestEnvironment.h"

#include <QByteArray>
#include <QtGlobal>

void setTestEnvironment()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A private runtime folder silences Qt's warning; no test may start a browser.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", TOLVA_TEST_RUNTIME_DIR);
    qputenv("BROWSER", "/bin/false");
    // The reporter speaks the user's language; the tests that want another one say so.
    qputenv("LANGUAGE", "en");
}
