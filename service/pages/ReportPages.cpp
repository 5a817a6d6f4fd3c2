/*
 * Renders the service's HTML pages. Each page function fills an mstch map, the context, with
 * texts, flags and rows; the add… helpers put in what several pages share, such as filters, paging
 * and triage marks; `render` then joins the context with a named template. Text for display
 * usually goes through `shown` first and the engine's HTML escape after it, while values for form
 * fields skip `shown`. A false node stands for a part that has nothing to show. The context's keys
 * are the contract with the templates, so a key renamed here has to be renamed there too.
 */
#include "pages/ReportPages.h"

#include "pages/Charts.h"
#include "pages/PageTemplates.h"
#include "pages/TextDisplay.h"
#include "store/StoreQueries.h"

#include <mstch/mstch.hpp>

#include <mutex>
#include <type_traits>

// Stands in for the text of a missing signature on the lists and on a report's page.
const char *const noSignatureText = "Not computed yet: run tolva-service --recompute-signatures";

namespace {

std::string render(const std::string &templateName, mstch::map context)
{
    // The engine's escape function is one global setting, so it has to be in place before the
    // first rendering; `call_once` keeps threads that render at the same time from racing to set
    // it.
    static std::once_flag escaping;
    std::call_once(escaping, [] { mstch::config::escape = [](const std::string &text) { return htmlEscape(text); }; });
    // Every template is offered to the others as a partial under its name without the suffix:
    // "marks.mustache" becomes "marks". Files of another kind, such as the style sheet, are left
    // out. The length is tested first because for a shorter name the subtraction would wrap around
    // and `compare` would throw.
    static const std::map<std::string, std::string> partials = [] {
        std::map<std::string, std::string> named;
        for (const auto &[file, text] : embeddedPageFiles()) {
            const std::string suffix = ".mustache";
            if (file.size() > suffix.size() && file.compare(file.size() - suffix.size(), suffix.size(), suffix) == 0)
                named.emplace(file.substr(0, file.size() - suffix.size()), text);
        }
        return named;
    }();
    // `at` throws std::out_of_range for a name that has no template, so a misspelt name does not
    // pass as an empty page.
    return mstch::render(partials.at(templateName), context, partials);
}

// What every shown text goes through before the engine escapes it for HTML.
std::string shown(std::string_view text)
{
    return visiblyEscaped(text);
}

// A text that may be missing, as "has…" and the text: an empty text is
// still a text.
void addOptional(mstch::map &context, const std::string &name, const std::optional<std::string> &text)
{
    // The flag's key is the name with its first letter raised: "reportId" gives "hasReportId". The
    // arithmetic holds for ASCII small letters only, so `name` must start with one and must not be
    // empty.
    std::string key = name;
    key[0] = static_cast<char>(key[0] - 'a' + 'A');
    context["has" + key] = text.has_value();
    context[name] = text ? shown(*text) : std::string();
}

// "2026-01-31T23:59:59Z" as "2026-01-31 23:59:59"; the columns say UTC.
std::string shownTime(const std::string &time)
{
    // Only the three marks of the form are checked: the length, the T and the Z. A text of another
    // shape, an empty one included, is shown as it is.
    if (time.size() == 20 && time[10] == 'T' && time[19] == 'Z')
        return time.substr(0, 10) + " " + time.substr(11, 8);
    return shown(time);
}

// Splits at each newline and always gives at least one line, so a row is never without text. For
// "a\nb" the first round takes "a" and moves `start` to 2; the second finds no newline, ends at
// the size 3, takes "b" and sets `start` to 4, which stops the loop. A newline at the very end
// adds an empty last line.
mstch::array lines(const std::string &text)
{
    mstch::array result;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        result.push_back(shown(text.substr(start, end - start)));
        start = end + 1;
    }
    return result;
}

// Fills the filter form with what was asked for. `signatures` picks the form of the signature
// list, with its own orders and the triage choices; otherwise it is the form for a list of
// reports. The search, version and dates go in without `shown`, so the form holds the values
// themselves and not their display form.
void addFilters(mstch::map &context, const ListQuery &query, const std::string &formAction, bool signatures)
{
    context["formAction"] = formAction;
    context["q"] = query.filter.search;
    context["version"] = query.filter.clientVersion;
    context["from"] = query.filter.fromDate;
    context["to"] = query.filter.toDate;
    const bool filtered = !query.filter.search.empty() || !query.filter.clientVersion.empty()
        || !query.filter.fromDate.empty() || !query.filter.toDate.empty();
    context["filtered"] = filtered;
    struct Sort {
        const char *value, *label;
    };
    static const Sort signatureSorts[] = {{"24h", "Last 24 hours"},
                                          {"7d", "Last 7 days"},
                                          {"30d", "Last 30 days"},
                                          {"last-seen", "Last seen"},
                                          {"most", "Most reports"},
                                          {"first-seen", "First seen"},
                                          {"first-version", "Newest first version"},
                                          {"regressed", "Last regressed"}};
    static const Sort reportSorts[] = {{"newest", "Newest first"},
                                       {"oldest", "Oldest first"},
                                       {"largest", "Largest log"}};
    mstch::array sorts;
    // The first entry of each table doubles as the default order, so moving entries changes which
    // one the form marks when the query names none.
    const Sort *first = signatures ? std::begin(signatureSorts) : std::begin(reportSorts);
    const Sort *last = signatures ? std::end(signatureSorts) : std::end(reportSorts);
    for (const Sort *sort = first; sort != last; ++sort) {
        // An empty sort marks the first entry, "24h" for signatures or "newest" for reports. A
        // value that is not in the table marks none.
        const bool selected = query.sort == sort->value || (query.sort.empty() && sort == first);
        sorts.push_back(mstch::map{{"value", std::string(sort->value)},
                                   {"label", std::string(sort->label)},
                                   {"selected", selected}});
    }
    context["sorts"] = sorts;
    // Lists of reports have no triage choices. Leaving here also keeps the triage filters out of
    // `filtered` for them.
    if (!signatures) {
        context["triageStates"] = false;
        return;
    }
    static const Sort states[] = {{"", "All"},
                                  {"new", "New in the newest version"},
                                  {"regressed", "Regressed"},
                                  {"open", "Not handled"}};
    mstch::array options;
    for (const Sort &state : states)
        options.push_back(mstch::map{{"value", std::string(state.value)},
                                     {"label", std::string(state.label)},
                                     {"selected", triageStateName(query.filter.triage) == state.value}});
    static const Sort statusChoices[] = {
        {"", "Any"}, {"new", "New"}, {"acknowledged", "Acknowledged"}, {"fixed", "Fixed"}, {"ignored", "Ignored"}};
    mstch::array statuses;
    // No status filter gives the empty text, which matches the "Any" entry below.
    const std::string status = query.filter.status ? statusName(*query.filter.status) : std::string();
    for (const Sort &choice : statusChoices)
        statuses.push_back(mstch::map{{"value", std::string(choice.value)},
                                      {"label", std::string(choice.label)},
                                      {"selected", status == choice.value}});
    context["triageStates"] = mstch::map{{"options", options}, {"statuses", statuses}};
    // `filtered` was set above from the text filters alone; a triage filter by itself must count
    // as well.
    if (query.filter.triage != TriageState::Any || query.filter.status)
        context["filtered"] = true;
}

// The triage marks of a signature, for the "marks" partial.
void addMarks(mstch::map &context, const SignatureSummary &summary)
{
    // The status decides which marks can appear. "Fixed in" needs the status Fixed, while "new in"
    // and "regressed in" need New, so both go away once somebody acknowledges, fixes or ignores
    // the signature. The values are wrapped in mstch::node because both sides of each choice need
    // one type, be it a text or false.
    const SignatureTriage &triage = summary.triage;
    context["status"] = statusName(triage.status);
    context["fixedIn"] = triage.status == TriageStatus::Fixed && !triage.fixedIn.empty()
        ? mstch::node(shown(triage.fixedIn))
        : mstch::node(false);
    context["newIn"] = summary.newInLatestVersion && triage.status == TriageStatus::New
        ? mstch::node(shown(triage.firstVersion))
        : mstch::node(false);
    context["regressedIn"] = !triage.regressedIn.empty() && triage.status == TriageStatus::New
        ? mstch::node(shown(triage.regressedIn))
        : mstch::node(false);
    context["last24Hours"] = std::to_string(summary.last24Hours);
    context["last7Days"] = std::to_string(summary.last7Days);
    context["last30Days"] = std::to_string(summary.last30Days);
}

// The chart's numbers as a table, for the "chart-table" partial.
void addChartTable(mstch::map &context, const DailyChart &chart, const std::string &caption)
{
    context["tableCaption"] = caption;
    mstch::array series;
    for (const DailySeries &one : chart.series)
        series.push_back(shown(one.label));
    // A chart without series still gets one column, "Reports", filled with zeros below, so that
    // the heading and the rows keep the same width.
    if (chart.series.empty())
        series.push_back(std::string("Reports"));
    context["tableSeries"] = series;
    mstch::array rows;
    for (size_t day = 0; day < chart.days.size(); ++day) {
        mstch::array counts;
        // Each series must have a count for every day of the chart: `day` runs over `chart.days`
        // and the index is not checked. The counts follow the order of the series, as the headings
        // do.
        for (const DailySeries &one : chart.series)
            counts.push_back(std::to_string(one.counts[day]));
        if (chart.series.empty())
            counts.push_back(std::string("0"));
        rows.push_back(mstch::map{{"day", chart.days[day]}, {"counts", counts}});
    }
    context["tableRows"] = rows;
}

// A search that matches more reports than it looks at says so rather than
// counting them all.
template <class Item>
std::string shownTotal(const ListPage<Item> &list)
{
    // Written out by hand and not made from `searchedMatchLimit`, so a change of that limit needs
    // this text changed too.
    const std::string limit = "10,000";
    if (!list.moreThanTotal)
        return std::to_string(list.totalItems);
    // For reports a total equal to the limit is only where the search stopped, so no exact number
    // is given. Other cut-off lists name what they found within the limit: 37 items give "37 among
    // the newest 10,000 matches of more than 10,000:".
    if (std::is_same_v<Item, ReportSummary> && list.totalItems == searchedMatchLimit)
        return "more than " + limit;
    return std::to_string(list.totalItems) + " among the newest " + limit + " matches of more than " + limit + ":";
}

// Adds the page numbers and links for a list whose own address is `path`. The links carry the
// whole query, so filters and order survive a change of page. `noun` comes from the caller, who
// has already chosen singular or plural.
template <class Item>
void addPaging(mstch::map &context, const ListQuery &query, const std::string &path, const ListPage<Item> &list,
               const char *noun)
{
    const std::int64_t totalItems = list.totalItems;
    const std::int64_t pages = pageCount(totalItems);
    context["page"] = std::to_string(query.page);
    context["pages"] = std::to_string(pages);
    context["total"] = shownTotal(list);
    context["noun"] = std::string(noun);
    // The minimum brings a reader who is past the end back to the last page: on page 9 of 3 the
    // link goes to page 3, not 8. On page 1 there is no link.
    context["previous"] = query.page > 1
        ? mstch::node(path + queryString(query, std::min<std::int64_t>(query.page - 1, pages)))
        : mstch::node(false);
    context["next"] = query.page < pages ? mstch::node(path + queryString(query, query.page + 1)) : mstch::node(false);
    // Tells a page number that is too high from a list that has no matches at all: the total must
    // be above zero.
    context["pastTheEnd"] = list.items.empty() && totalItems > 0 && query.page > pages;
    context["lastPage"] = path + queryString(query, static_cast<int>(pages));
}

} // namespace

// Goes through the text once, so the ampersands it writes are not escaped again. Both kinds of
// quote are replaced, which lets the result stand in a quoted attribute too. Text that is escaped
// already gets escaped a second time: "&lt;" becomes "&amp;lt;".
std::string htmlEscape(std::string_view text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Reports without a signature share the address that ends in "none", the same word the JSON
// answers use in their links.
std::string signatureHref(const std::optional<CrashSignature> &signature)
{
    return "/signatures/" + (signature ? signature->id : std::string("none"));
}

std::string signatureListPage(const ListPage<SignatureSummary> &signatures, const ListQuery &query,
                              const std::map<std::string, DailyChart> &trends)
{
    // Counts the small charts drawn, to give each its own name on the page: "trend1", "trend2" and
    // so on. A row without a chart uses up no number.
    int chartNumber = 0;
    // Literals are wrapped in std::string because a bare `const char *` can turn into the node's
    // bool instead of a text.
    mstch::map context{{"title", std::string("Crash signatures")}, {"empty", signatures.items.empty()}};
    addFilters(context, query, "/reports", true);
    addPaging(context, query, "/reports", signatures, signatures.totalItems == 1 ? "signature" : "signatures");
    // A signature's page keeps the filters, not the page number or the order.
    ListQuery filtersOnly = query;
    filtersOnly.sort.clear();
    const std::string filters = queryString(filtersOnly, 1);
    mstch::array rows;
    for (const SignatureSummary &summary : signatures.items) {
        mstch::array versions;
        for (const std::string &version : summary.clientVersions)
            versions.push_back(shown(version));
        mstch::map row{
            {"href", signatureHref(summary.signature) + filters},
            {"lines", lines(summary.signature ? summary.signature->text : std::string(noSignatureText))},
            {"count", std::to_string(summary.reportCount)},
            {"lastSeen", shownTime(summary.lastSeen)},
            {"versions", versions},
            {"newest", std::to_string(summary.newestReport)},
        };
        addMarks(row, summary);
        // The charts are keyed by signature id, with the empty text as the key for the row without
        // a signature. A row that has no chart gets an empty text.
        const auto trend = trends.find(summary.signature ? summary.signature->id : std::string());
        row["trend"] = trend == trends.end() ? std::string()
                                             : dailyChartSvg(trend->second, "Reports a day, the last 30 days",
                                                             "trend" + std::to_string(++chartNumber), 150, 36);
        rows.push_back(std::move(row));
    }
    context["signatures"] = rows;
    return render("signatures", context);
}

std::string signaturePage(const SignaturePageParts &parts, const ListPage<ReportSummary> &reports,
                          const ListQuery &query)
{
    const std::string &signatureId = parts.id;
    // Serves both as the address of the filter form and as the base of the paging links, so both
    // stay on this signature.
    const std::string path = "/signatures/" + signatureId;
    mstch::map context{{"title", "Signature " + signatureId},
                       {"id", signatureId},
                       {"signature", shown(parts.text)},
                       {"empty", reports.items.empty()}};
    const SignatureSummary &summary = parts.summary;
    addMarks(context, summary);
    context["reportCount"] = std::to_string(summary.reportCount);
    context["firstVersion"] = summary.triage.firstVersion.empty() ? mstch::node(false)
                                                                  : mstch::node(shown(summary.triage.firstVersion));
    context["note"] = summary.triage.note.empty() ? mstch::node(false) : mstch::node(shown(summary.triage.note));
    context["changedBy"] = summary.triage.changedBy.empty() ? mstch::node(false)
                                                            : mstch::node(shown(summary.triage.changedBy));
    context["changedAt"] = shownTime(summary.triage.changedAt);
    context["chart"] =
        dailyChartSvg(parts.daily, "Reports of this signature a day, the last 30 days", "daily", 640, 150);
    addChartTable(context, parts.daily, "Reports a day");
    // The token decides whether the page gets the values for changing the triage: with one, the
    // statuses and the present texts go in; without one, `formToken` is false and they are left
    // out.
    if (parts.formToken) {
        context["formToken"] = *parts.formToken;
        mstch::array statuses;
        for (const TriageStatus status :
             {TriageStatus::New, TriageStatus::Acknowledged, TriageStatus::Fixed, TriageStatus::Ignored})
            statuses.push_back(mstch::map{{"value", statusName(status)},
                                          {"selected", status == summary.triage.status}});
        context["statuses"] = statuses;
        // Not passed through `shown`, unlike `note` above: these fill form fields, and sending the
        // form back unchanged must not store the display form in place of the text.
        context["fixedInValue"] = summary.triage.fixedIn;
        context["noteValue"] = summary.triage.note;
    } else {
        context["formToken"] = false;
    }
    addFilters(context, query, path, false);
    addPaging(context, query, path, reports, reports.totalItems == 1 ? "report" : "reports");
    mstch::array rows;
    // Inside this loop `summary` is a report's and hides the signature's summary from above. The
    // description is clipped before `shown`, so the limits count the stored text and not the
    // longer escapes.
    for (const ReportSummary &summary : reports.items) {
        rows.push_back(mstch::map{
            {"number", std::to_string(summary.number)},
            {"receivedAt", shownTime(summary.receivedAt)},
            {"clientVersion", shown(summary.clientVersion)},
            {"language", shown(summary.language)},
            {"description",
             summary.descriptionStart ? shown(clipped(*summary.descriptionStart, 3, 200)) : std::string("(none)")},
            {"logSize", summary.logBytes ? readableSize(*summary.logBytes) : std::string("none")},
        });
    }
    context["reports"] = rows;
    return render("signature", context);
}

// Gives a short log whole in `start`, and of a longer one only the first and last part, so memory
// use does not grow with the log. Throws StoreUnavailable when the bytes cannot be read.
LogExcerpt logExcerpt(const ReportBytes &log)
{
    const auto read = [&log](std::int64_t offset, std::int64_t length) {
        std::string bytes(static_cast<size_t>(length), '\0');
        // One `readAt` may return fewer bytes than asked for, so the loop goes on from where it
        // got to. A result of zero or less before the end is a failure; without that test the loop
        // might never finish. A length of zero reads nothing.
        for (std::int64_t copied = 0; copied < length;) {
            const std::int64_t got = log.readAt(offset + copied, bytes.data() + copied, length - copied);
            if (got <= 0)
                throw StoreUnavailable("the log could not be read");
            copied += got;
        }
        return bytes;
    };
    LogExcerpt excerpt;
    // Up to twice the part size, the two parts would touch or overlap, so the log is read in one
    // piece and `end` stays empty. Above that they cannot share a byte.
    if (log.size() <= 2 * shownLogPartBytes) {
        excerpt.start = read(0, log.size());
        return excerpt;
    }
    // Whole characters only: the start loses a sequence the cut broke, the
    // end the continuation bytes before its first character.
    excerpt.start = withoutBrokenEnd(read(0, shownLogPartBytes));
    std::string end = read(log.size() - shownLogPartBytes, shownLogPartBytes);
    size_t first = 0;
    // Continuation bytes have 10 as their top two bits. If the cut falls after the first byte of
    // "€" (E2 82 AC), `end` starts with 82 AC and `first` stops at 2. A UTF-8 character has at
    // most three such bytes; the bound of 4 keeps bytes that are not UTF-8 from being dropped at
    // length.
    while (first < end.size() && first < 4 && (static_cast<unsigned char>(end[first]) & 0xC0) == 0x80)
        ++first;
    excerpt.end = end.substr(first);
    // Counted after the trimming, so the bytes lost at the cuts are included. If the log is 10
    // bytes longer than both parts, and the start loses 1 byte and the end 2, the result is 13.
    excerpt.omittedBytes = log.size() - static_cast<std::int64_t>(excerpt.start.size() + excerpt.end.size());
    return excerpt;
}

// The title is built from `what`: "report 12" gives "Delete report 12?". None of the four texts
// goes through `shown` here.
std::string deletionPage(const std::string &what, const std::string &action, const std::string &back,
                         const std::string &formToken)
{
    return render(
        "delete",
        mstch::map{{"title", "Delete " + what + "?"}, {"action", action}, {"back", back}, {"formToken", formToken}});
}

std::string errorPage(int status, const std::string &problem)
{
    // A status without a phrase of its own gets the general one, so 500 is titled "500 Error".
    const char *reason = status == 400 ? "Bad request"
        : status == 401                ? "The reader token is needed"
        : status == 403                ? "Not allowed"
        : status == 404                ? "Not found"
        : status == 415                ? "Unsupported media type"
                                       : "Error";
    return render("error", mstch::map{{"title", std::to_string(status) + " " + reason}, {"problem", shown(problem)}});
}

std::string unavailablePage()
{
    // Needs nothing from the store, so it can still be rendered when reading reports fails.
    return render("unavailable", mstch::map{{"title", std::string("The reports cannot be read just now")}});
}

// Puts one report together with its neighbours and an excerpt of its log. A log that cannot be
// read throws StoreUnavailable out of here, so no half-filled page is returned.
std::string reportPage(const Report &report, const ReportPageParts &parts)
{
    mstch::map context{
        {"title", "Crash report " + std::to_string(report.number)},
        {"number", std::to_string(report.number)},
        {"receivedAt", shownTime(report.receivedAt)},
        {"clientVersion", shown(report.clientVersion)},
        {"language", shown(report.language)},
        {"signature", shown(report.signature ? report.signature->text : std::string(noSignatureText))},
        {"signatureHref", signatureHref(report.signature)},
        {"bodySize", readableSize(report.rawBody ? report.rawBody->size() : 0)},
        {"logSize", report.log ? mstch::node(readableSize(report.log->size())) : mstch::node(false)},
    };
    // Set to false first and raised only when a crashed thread is found below, so the key exists
    // for reports without a log too.
    context["hasThread"] = false;
    context["writer"] = parts.writer;
    // The number 0 means that there is no neighbour on that side.
    context["previous"] = parts.previous ? mstch::node(std::to_string(parts.previous)) : mstch::node(false);
    context["next"] = parts.next ? mstch::node(std::to_string(parts.next)) : mstch::node(false);
    addOptional(context, "bugReportHeader", report.bugReportHeader);
    addOptional(context, "reportId", report.reportId);
    addOptional(context, "description", report.description);
    if (report.log) {
        const LogExcerpt excerpt = logExcerpt(*report.log);
        // An empty log still sets `hasLog`, which tells it from a report that came without one.
        addOptional(context, "log", excerpt.start);
        // Only the start of the excerpt is searched, so in a long log a thread that lies beyond
        // the first part is not found. The frames keep their order, each with a flag for whether
        // it belongs to the signature.
        if (const std::optional<CrashedThread> thread = crashedThread(excerpt.start, parts.systemLibraries)) {
            context["hasThread"] = true;
            context["threadHeading"] = shown(thread->heading);
            mstch::array frames;
            for (const CrashedThread::Frame &frame : thread->frames)
                frames.push_back(mstch::map{{"line", shown(frame.line)}, {"inSignature", frame.inSignature}});
            context["frames"] = frames;
        }
        context["logCut"] = excerpt.omittedBytes > 0;
        context["logOmitted"] = readableSize(excerpt.omittedBytes);
        context["logEnd"] = shown(excerpt.end);
    } else {
        addOptional(context, "log", std::nullopt);
    }
    return render("report", context);
}

// With no version known, `latestVersion` is false and not an empty text.
std::string downloadPage(const std::string &latestVersion)
{
    return render("download",
                  mstch::map{{"title", std::string("Get the latest Tolva")},
                             {"latestVersion",
                              latestVersion.empty() ? mstch::node(false) : mstch::node(shown(latestVersion))}});
}

std::string frontPage(const FrontPageParts &parts)
{
    mstch::map context{{"title", std::string("Tolva crash reports")},
                       {"signatureCount", std::to_string(parts.signatureCount)},
                       {"reportCount", std::to_string(parts.reportCount)},
                       {"latestVersion",
                        parts.latestVersion.empty() ? mstch::node(false) : mstch::node(shown(parts.latestVersion))}};
    context["chart"] =
        dailyChartSvg(parts.daily, "All reports a day by client version, the last 30 days", "all", 760, 200);
    addChartTable(context, parts.daily, "Reports a day by client version");
    mstch::array sections;
    // Runs on across the sections and is not reset for each, since all the charts share one page
    // and need different names.
    int chartNumber = 0;
    for (const FrontPageParts::Section &section : parts.sections) {
        mstch::array rows;
        // Goes by index because `trends` runs parallel to `signatures`: the chart at `i` belongs
        // to the signature at `i`. If `trends` is shorter, the rows left over get an empty text
        // instead of a chart.
        for (size_t i = 0; i < section.signatures.size(); ++i) {
            const SignatureSummary &summary = section.signatures[i];
            mstch::map row{
                {"href", signatureHref(summary.signature)},
                {"lines", lines(summary.signature ? summary.signature->text : std::string(noSignatureText))},
                {"trend",
                 i < section.trends.size() ? dailyChartSvg(section.trends[i], "Reports a day, the last 30 days",
                                                           "trend" + std::to_string(++chartNumber), 180, 44)
                                           : std::string()},
            };
            addMarks(row, summary);
            rows.push_back(std::move(row));
        }
        sections.push_back(mstch::map{{"heading", section.heading},
                                      {"none", section.none},
                                      {"more", section.more},
                                      {"empty", section.signatures.empty()},
                                      {"signatures", rows}});
    }
    context["sections"] = sections;
    return render("index", context);
}
