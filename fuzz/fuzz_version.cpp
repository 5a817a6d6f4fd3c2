// Version packing against strtoll on each dotted component.
#include "FuzzText.h"

#include "platform/foundation/LossyCString.h"
#include "TolvaUtils.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

using namespace platform;

namespace {

// Packs four components into one byte each, the first one highest: "1.2.3" gives 0x01020300, a
// missing component counting as 0. The fourth takes all that is left, but strtoll stops at a dot,
// so "1.2.3.4.5" gives 0x01020304.
std::uint32_t referencePacking(const QString &version)
{
    if (version.isEmpty())
        return 0;
    const QByteArray bytes = lossyCString(version);
    // A C string: up to the first zero byte, and at most 31 bytes of it.
    QByteArray text = bytes.left(qsizetype(std::strlen(bytes.constData()))).left(31);
    std::uint32_t packed = 0;
    for (int index = 0; index < 4; ++index) {
        const qsizetype dot = index < 3 ? text.indexOf('.') : -1;
        const QByteArray component = dot < 0 ? text : text.left(dot);
        text = dot < 0 ? QByteArray() : text.mid(dot + 1);
        const long long value = std::strtoll(component.constData(), nullptr, 10);
        // Clamping before the low byte is taken changes the result: 4294967297 becomes INT_MAX and
        // gives 0xFF, where its own low byte is 1. A component of 256 gives 0, and -1 gives 0xFF.
        const long long clamped = std::clamp<long long>(value, INT_MIN, INT_MAX);
        packed |= (std::uint32_t(std::int32_t(clamped)) & 0xFFu) << (24 - 8 * index);
    }
    return packed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString version = fuzzText(std::string(reinterpret_cast<const char *>(data), size));
    FUZZ_CHECK(TolvaVersionIntFromString(version) == referencePacking(version));
    return 0;
}
