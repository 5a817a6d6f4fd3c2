/*
 * Finds the socket of a request by walking the process's open descriptors and comparing both ends
 * of each connection with the addresses in the request. A match is shut down in both directions.
 * The result is false when no descriptor matched or the list could not be read, as on a system
 * without /proc.
 */
#include "front/DropConnection.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>

namespace {

// Compares addresses as inet_ntop writes them, so `host` must be in that numeric form; a host name
// never matches.
bool sameEndpoint(const sockaddr_storage &address, const std::string &host, int port)
{
    char text[INET6_ADDRSTRLEN] = {};
    int addressPort = -1;
    if (address.ss_family == AF_INET) {
        const auto &ipv4 = reinterpret_cast<const sockaddr_in &>(address);
        inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof text);
        addressPort = ntohs(ipv4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto &ipv6 = reinterpret_cast<const sockaddr_in6 &>(address);
        inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof text);
        addressPort = ntohs(ipv6.sin6_port);
    } else {
        return false;
    }
    return addressPort == port && host == text;
}

} // namespace

bool dropConnection(const httplib::Request &request)
{
    DIR *descriptors = opendir("/proc/self/fd");
    if (!descriptors)
        return false;
    bool dropped = false;
    while (const dirent *entry = readdir(descriptors)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == entry->d_name || *end != '\0')
            continue;
        sockaddr_storage local = {};
        sockaddr_storage peer = {};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        // Plain files fail the first call, and a listening socket, having no peer, the second.
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&local), &localSize) != 0
            || getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&peer), &peerSize) != 0)
            continue;
        // Connections to one listening port can share the local end; the peer's address and port
        // tell them apart.
        if (sameEndpoint(local, request.local_addr, request.local_port)
            && sameEndpoint(peer, request.remote_addr, request.remote_port)) {
            // The descriptor is not closed here: it still belongs to the server, and its number
            // could be reused while the server holds it.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            dropped = true;
        }
    }
    closedir(descriptors);
    return dropped;
}
