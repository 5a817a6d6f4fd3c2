#pragma once

// The reporter's application main: sets up the application and its argument
// domain, loads the interface (which creates the controller and calls its
// awakeFromNib), queues the open-file requests and runs the event loop. With
// the user default TLSendPending true it only delivers the pending reports and
// returns 0 when none is left pending, 1 otherwise.
int crashReporterMain(int argc, char **argv);
