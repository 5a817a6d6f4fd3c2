#include "platform/foundation/StringsTable.h"

#include <cstddef>
#include <cstdint>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<StringsTable> table = parseStringsTable(bytes, &error);
    // A table is either read or refused with a reason.
    if (!table && error.isEmpty())
        __builtin_trap();
    return 0;
}
