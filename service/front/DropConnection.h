#pragma once

namespace httplib {
struct Request;
}

// Shuts down the TCP connection that `request` arrived on, so that the client
// gets no answer at all: not a status line, not a byte. The server library
// offers no way to abort a request, so the socket is found among the process's
// descriptors by the connection's two addresses.
bool dropConnection(const httplib::Request &request);
