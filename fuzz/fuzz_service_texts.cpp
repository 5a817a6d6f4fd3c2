// The service's readers of outside text: crash signatures from logs, the shown
// forms of stored texts, reader credentials and list queries.
#include "reports/CrashSignature.h"
#include "pages/ListQuery.h"
#include "front/ReaderAccess.h"
#include "pages/TextDisplay.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);

    const CrashSignature signature = crashSignature(&text, defaultSystemLibraries());
    if (signature.id.size() != 16 || signature.text.empty())
        std::abort();
    const std::string shown = visiblyEscaped(text);
    // Nothing that reorders text survives, and what comes out is UTF-8.
    if (shown.find("\xe2\x80\xae") != std::string::npos || visiblyEscaped(shown) != shown)
        std::abort();
    clipped(text, 3, 200);

    ReaderAccess::withToken("token").allows(text);
    decodeBase64(text);

    const size_t middle = text.find('=');
    std::string problem;
    if (middle != std::string::npos)
        parseListQuery({{text.substr(0, middle), text.substr(middle + 1)}}, &problem);
    return 0;
}
