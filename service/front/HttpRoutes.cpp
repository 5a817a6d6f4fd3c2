/*
 * Keeps the routes in the order they were registered and looks one up by method and path. Patterns
 * are compiled at registration, so a malformed one throws std::regex_error there and not during a
 * request.
 */
#include "front/HttpRoutes.h"

void HttpRoutes::Get(const std::string &pattern, Handler handler)
{
    routes_.push_back({"GET", std::regex(pattern), std::move(handler), std::nullopt});
}

void HttpRoutes::Post(const std::string &pattern, BodyRule body, Handler handler)
{
    routes_.push_back({"POST", std::regex(pattern), std::move(handler), std::move(body)});
}

void HttpRoutes::Delete(const std::string &pattern, Handler handler)
{
    routes_.push_back({"DELETE", std::regex(pattern), std::move(handler), std::nullopt});
}

// The first registered match wins; `matches` starts with the whole path and stays untouched when
// nothing matches.
const HttpRoutes::Route *HttpRoutes::find(const std::string &method, const std::string &path,
                                          std::vector<std::string> *matches) const
{
    for (const Route &route : routes_) {
        std::smatch groups;
        if (route.method != method || !std::regex_match(path, groups, route.pattern))
            continue;
        matches->clear();
        for (const auto &group : groups)
            matches->push_back(group.str());
        return &route;
    }
    return nullptr;
}
