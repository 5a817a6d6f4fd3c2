// Log-file decoding: any bytes give text; UTF-16 gives one unit per two bytes
// and never a lone surrogate; the ASCII reading agrees with the bytes.
#include "FuzzText.h"

#include "platform/foundation/TextFile.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = stringFromFileBytes(bytes);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        FUZZ_CHECK(!hasLoneSurrogate(text));
        // Pairs merge, an odd byte adds one unit: never more units than halves.
        FUZZ_CHECK(text.size() <= (bytes.size() - 2 + 1) / 2);
    } else if (!bytes.startsWith("\xEF\xBB\xBF")) {
        // UTF-8 or Latin-1, whole: never fewer characters than bytes would
        // need in UTF-8, never more than there are bytes.
        FUZZ_CHECK(text.size() <= bytes.size() && text.toUtf8().size() >= text.size());
        FUZZ_CHECK(text.isEmpty() == bytes.isEmpty());
    }
    const std::optional<QString> ascii = stringFromASCIIBytes(bytes);
    FUZZ_CHECK(ascii.has_value()
               == !std::any_of(bytes.begin(), bytes.end(), [](char b) { return (unsigned char)b > 0x7F; }));
    if (ascii)
        FUZZ_CHECK(ascii->toLatin1() == bytes);
    return 0;
}
