/*
 * Feeds raw bytes to the property-list reader and traps when it gives back no value and no error
 * text.
 */
#include "platform/foundation/PropertyList.h"

#include <cstddef>
#include <cstdint>

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (!propertyListFromData(bytes, &error) && error.isEmpty())
        __builtin_trap();
    return 0;
}
