#pragma once

#include "front/HttpExchange.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

// The routes the front serves: a method and a pattern that the whole
// percent-decoded path must match, and the work that answers.
class HttpRoutes {
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponse &)>;

    // How a route takes a body.
    struct BodyRule {
        std::int64_t maxBytes = 0; // above this: 413, with `tooLargeText`
        std::string tooLargeText;
    };

    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
        // Only routes with a rule take a body; the others ignore a short one.
        std::optional<BodyRule> body;
    };

    void Get(const std::string &pattern, Handler handler);
    void Post(const std::string &pattern, BodyRule body, Handler handler);
    void Delete(const std::string &pattern, Handler handler);

    // The route for `method` and `path`, with the pattern's groups in
    // `matches`; nullptr when none matches.
    const Route *find(const std::string &method, const std::string &path, std::vector<std::string> *matches) const;

private:
    std::vector<Route> routes_;
};
