#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Orders header names without regard to case, as HTTP compares them.
struct HeaderNameLess {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};

using HttpHeaders = std::multimap<std::string, std::string, HeaderNameLess>;

// A received request, as the routes see it: no type of the server library.
struct HttpRequest {
    std::string method;
    std::string path; // percent-decoded, without the query string
    // The route pattern's groups; [0] is the whole path.
    std::vector<std::string> matches;
    // Header values exactly as sent (no decoding of any kind).
    HttpHeaders headers;
    // The query string's parameters, decoded.
    std::multimap<std::string, std::string> params;
    // The client's address: the peer's, or from X-Forwarded-For when the peer
    // is a trusted proxy.
    std::string remoteAddress;
    // The body: in a spool file that stays open while the request is served
    // (-1 when there is none), or, when small, in memory.
    int bodyDescriptor = -1;
    std::int64_t bodyBytes = 0;
    std::string bodyInMemory;
    // Why the body could not be kept (the disk refused it); "" when it was.
    std::string bodyProblem;

    bool has_header(std::string_view name) const { return headers.find(name) != headers.end(); }
    // The first value of the field `name`; "" when there is none.
    std::string get_header_value(std::string_view name) const;
};

// Copies up to `length` bytes of an answer's body from `offset` into `into`:
// how many (0 at the end), or -1 when they cannot be read.
using BodyReader = std::function<std::int64_t(std::int64_t offset, char *into, std::int64_t length)>;

// The answer a route gives. The front adds the common headers to every one.
struct HttpResponse {
    enum class Ending {
        Answer,      // send the answer
        Drop,        // close the connection without a byte
        HoldForever, // send nothing until the service stops, then close
    };

    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    Ending ending = Ending::Answer;
    // When set, the body is read from here in pieces rather than taken from `body`.
    BodyReader bodyReader;
    std::int64_t bodyReaderBytes = 0;
    std::size_t bodyReaderChunkBytes = 64 * 1024; // the most asked of `bodyReader` at once

    void set_header(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
    void set_content(std::string content, std::string contentType)
    {
        body = std::move(content);
        set_header("Content-Type", std::move(contentType));
    }
    // Answers `size` bytes read through `reader` in pieces of at most
    // `chunkBytes`, without holding them whole; a `size` of -1 is not known
    // beforehand (sent chunked, until the reader answers 0).
    void set_content_provider(std::int64_t size, std::string contentType, BodyReader reader,
                              std::size_t chunkBytes = 64 * 1024)
    {
        bodyReaderChunkBytes = chunkBytes;
        bodyReaderBytes = size;
        bodyReader = std::move(reader);
        set_header("Content-Type", std::move(contentType));
    }
};
