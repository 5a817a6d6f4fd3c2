/*
 * Looks up an embedded file; a static empty string keeps a miss's reference valid.
 */
#include "pages/PageTemplates.h"

const std::string &pageFile(const std::string &name)
{
    static const std::string none;
    const auto &files = embeddedPageFiles();
    const auto found = files.find(name);
    return found == files.end() ? none : found->second;
}
