/*
 * Hands the command line to crashReporterMain and returns its exit status.
 */
#include "Crash/CrashReporterMain.h"

int main(int argc, char **argv)
{
    return crashReporterMain(argc, argv);
}
