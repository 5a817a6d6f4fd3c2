#pragma once

#include "platform/foundation/Format.h"
#include "platform/foundation/UserDefaults.h"

#include <QString>

#include <cstdint>
#include <optional>

// The version text packed into 32 bits, one byte per dotted component, the
// first component in the top byte: "2.5.0.79" gives 0x0205004F. Missing
// components are 0, and so is a null or empty text. Each component is read
// like atoi from the text's Latin-1 form (at most its first 31 bytes) and
// keeps its low 8 bits; digits beyond the 32-bit range saturate first, as
// strtol does, so "99999999999" reads as 0x7FFFFFFF and keeps 0xFF.
uint32_t TolvaVersionIntFromString(const std::optional<QString> &version);

// The language code for a language's English name ("French" gives "fr"), from
// the main bundle's "EnglishToISO" table; a name the table lacks comes back
// unchanged.
QString TolvaLanguageCodeForEnglishName(const QString &englishName);

// Sleeps once for the given milliseconds; a signal ends the sleep early.
void TolvaSleep_ms(uint32_t milliseconds);

// Internal: the two halves of TLDebugLog that need not be inline. Call
// TLDebugLog instead.
namespace TolvaUtilsDetail {
bool debugLogIsOn();
void writeDebugLine(const QString &format, const QString &message);
} // namespace TolvaUtilsDetail

// When the user default TLDebug is true, prints one line to standard output:
// "YYYY-MM-DD HH:MM:SS Tolva[pid] DEBUG " and the formatted message. A format
// that ends in a line feed supplies the line's end; any other format (also an
// empty one) gets one line feed added. A null format prints nothing.
template <class... Args>
void TLDebugLog(const std::optional<QString> &format, const Args &...arguments)
{
    if (!TolvaUtilsDetail::debugLogIsOn())
        return;
    if (!format)
        return;
    TolvaUtilsDetail::writeDebugLine(*format, platform::formatString(*format, arguments...));
}

// The limits on open files. The limit is a 32-bit `long` of the original
// system, hence int32_t: SetMaximumFiles sets the soft and the hard limit to it,
// sign-extended (so -1 asks for no limit); GetMaximumFiles stores the low 32
// bits of the hard limit (-1 when unlimited). Both return 0 or the errno.
int SetMaximumFiles(int32_t limit);
int GetMaximumFiles(int32_t *limit);

// The share of one processor the process used (user and system time) since
// the previous successful call: 0.0 on the first call, and when no time has
// passed; -1.0, with "getrusage caused error" on standard error, when the time
// or the usage cannot be read. Not thread-safe: callers take turns.
double GetProcessCPUUsage();
