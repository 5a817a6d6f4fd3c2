/*
 * Builds the service's HTML pages as strings. Each public page function puts together a body,
 * escaping the text it takes from a report or the settings, and hands it to page(), which adds the
 * head, the style and the closing tags. page() escapes the title but inserts the body as it
 * stands, so escaping the body is the job of the function that builds it. Nothing is kept between
 * calls.
 */
#include "ReportPages.h"

namespace {

// The title goes in as plain text and the body as finished HTML. A title escaped by the caller
// would be escaped twice here.
std::string page(std::string_view title, const std::string &body)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
    html += htmlEscape(title);
    html += "</title>\n<style>\n"
            "body { font-family: sans-serif; margin: 2em; }\n"
            "table { border-collapse: collapse; }\n"
            "td, th { border: 1px solid #ccc; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }\n"
            "pre { white-space: pre-wrap; background: #f6f6f6; padding: 0.6em; }\n"
            "</style>\n</head>\n<body>\n";
    html += body;
    html += "</body>\n</html>\n";
    return html;
}

// Keeps a field that never came apart from one that came empty: the first shows the word none, the
// second shows nothing.
std::string optionalText(const std::optional<std::string> &text)
{
    return text ? htmlEscape(*text) : std::string("<em>none</em>");
}

// The number is made from an integer, so it needs no escaping in the address or the text.
std::string reportLink(const Report &report)
{
    const std::string number = std::to_string(report.number);
    return "<a href=\"/reports/" + number + "\">" + number + "</a>";
}

} // namespace

std::string htmlEscape(std::string_view text)
{
    std::string escaped;
    // Only a lower bound: each replaced character makes the result longer, and the string then
    // grows.
    escaped.reserve(text.size());
    // One pass over the input, so an ampersand written by a replacement is not replaced again: a<b
    // gives a&lt;b. Both kinds of quote are covered, so the result also fits inside a quoted
    // attribute. Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string reportListPage(const std::vector<Report> &reports)
{
    std::string body = "<h1>Received crash reports</h1>\n";
    if (reports.empty()) {
        body += "<p>No reports yet.</p>\n";
        return page("Received crash reports", body);
    }
    body += "<table>\n<tr><th>Report</th><th>Received (UTC)</th><th>Client version</th><th>Language</th>"
            "<th>Description</th><th>Log</th></tr>\n";
    // The log appears only by its size, such as 2048 bytes, while the description is shown whole.
    for (const Report &report : reports) {
        body += "<tr><td>" + reportLink(report) + "</td><td>" + htmlEscape(report.receivedAt) + "</td><td>"
            + htmlEscape(report.clientVersion) + "</td><td>" + htmlEscape(report.language) + "</td><td><pre>"
            + optionalText(report.description) + "</pre></td><td>"
            + (report.log ? std::to_string(report.log->size()) + " bytes" : std::string("<em>none</em>")) + "</td></tr>\n";
    }
    body += "</table>\n";
    return page("Received crash reports", body);
}

std::string reportPage(const Report &report)
{
    // Kept unescaped because page() escapes it; the heading in the body has to escape it for
    // itself.
    const std::string title = "Crash report " + std::to_string(report.number);
    std::string body = "<p><a href=\"/reports\">All reports</a></p>\n<h1>" + htmlEscape(title) + "</h1>\n<table>\n";
    body += "<tr><th>Received (UTC)</th><td>" + htmlEscape(report.receivedAt) + "</td></tr>\n";
    body += "<tr><th>Client version</th><td>" + htmlEscape(report.clientVersion) + "</td></tr>\n";
    body += "<tr><th>Language</th><td>" + htmlEscape(report.language) + "</td></tr>\n";
    body += "<tr><th>X-Tolva-Bug-Report</th><td>" + optionalText(report.bugReportHeader) + "</td></tr>\n";
    body += "</table>\n<h2>Description</h2>\n<pre>" + optionalText(report.description) + "</pre>\n";
    body += "<h2>Log</h2>\n<pre>" + optionalText(report.log) + "</pre>\n";
    body += "<h2>Body as received</h2>\n<pre>" + htmlEscape(report.rawBody) + "</pre>\n";
    return page(title, body);
}

std::string downloadPage(const std::string &latestVersion)
{
    std::string body = "<h1>Get the latest Tolva</h1>\n";
    if (latestVersion.empty())
        body += "<p>The latest version of Tolva is available here.</p>\n";
    else
        body += "<p>The latest version of Tolva is <strong>" + htmlEscape(latestVersion) + "</strong>.</p>\n";
    body += "<p>This reference service has no download to offer; a real service would link the installer here.</p>\n";
    return page("Get the latest Tolva", body);
}

std::string indexPage()
{
    return page("Tolva reference service",
                "<h1>Tolva reference service</h1>\n<p><a href=\"/reports\">Received crash reports</a></p>\n");
}
