#pragma once

// The reporter's application main: sets up the application and its argument
// domain, loads the interface (which creates the controller and calls its
// awakeFromNib), queues the open-file requests and runs the event loop.
int crashReporterMain(int argc, char **argv);
