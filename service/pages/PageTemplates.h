#pragma once

#include <map>
#include <string>

// The pages' templates and style sheet, built into the executable from the
// files in service/templates, keyed by file name ("report.mustache").
const std::map<std::string, std::string> &embeddedPageFiles();

// One embedded file; "" when there is none of that name.
const std::string &pageFile(const std::string &name);
