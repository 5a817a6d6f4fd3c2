// The vCard reader on any bytes: people, or a reason.
#include "VCardReader.h"

#include <glib.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The card parser warns about what it makes the best of; a run would print millions.
    g_log_set_default_handler([](const gchar *, GLogLevelFlags, const gchar *, gpointer) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const VCardReadResult result = readVCardData(bytes, QStringLiteral("input"));
    if (result.people.has_value() == !result.error.isEmpty())
        __builtin_trap();
    if (result.people)
        for (const platform::ABPerson &person : *result.people)
            (void)person.valueForProperty(platform::kABPhoneProperty);
    return 0;
}
