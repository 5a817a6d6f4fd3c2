#pragma once

#include <QString>

// The address of the vendor's web service that every service URL starts with.
// Taken from the user default TLServiceBaseURL, else from the key of the same
// name in the reporter's Info.plist, else the built-in placeholder. A value that
// is not an absolute http or https URL ending in "/" is refused with one log
// line, and the next source is asked.
QString serviceBaseURL();

inline constexpr char16_t kBuiltInServiceBaseURL[] = u"https://ui.tolva.example/";

// An absolute http or https URL with a host, ending in "/", with no query or
// fragment, that Qt's strict URL parser (which the requests go through) accepts.
bool isUsableServiceBaseURL(const QString &text);
