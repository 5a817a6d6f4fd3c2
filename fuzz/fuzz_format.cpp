// The formatter with a fuzzed format and arguments of every kind.
#include "FuzzText.h"

#include "platform/foundation/Format.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace platform;

// Turns the input into a format and a mixed argument list, then formats once. The format is drawn
// first and the arguments use what bytes are left, so its specifiers and the arguments need not
// agree in kind or number. The result is not compared with anything: an input fails only by a
// crash, a hang or a sanitizer report.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString format = fuzzText(input.ConsumeRandomLengthString(512));
    std::vector<std::string> cStrings;
    std::vector<FormatArg> arguments;
    while (input.remaining_bytes() > 0 && arguments.size() < 12) {
        switch (input.ConsumeIntegralInRange(0, 8)) {
        case 0:
            arguments.emplace_back(fuzzText(input.ConsumeRandomLengthString(64)));
            break;
        case 1:
            arguments.emplace_back(input.ConsumeIntegral<int>());
            break;
        case 2:
            arguments.emplace_back(input.ConsumeIntegral<long long>());
            break;
        case 3:
            arguments.emplace_back(input.ConsumeIntegral<unsigned long long>());
            break;
        case 4:
            arguments.emplace_back(input.ConsumeFloatingPoint<double>());
            break;
        case 5:
            arguments.emplace_back(nullptr);
            break;
        case 6:
            arguments.emplace_back(QByteArray::fromStdString(input.ConsumeRandomLengthString(64)));
            break;
        case 7:
            arguments.emplace_back(QStringList{fuzzText(input.ConsumeRandomLengthString(16)), QString()});
            break;
        default:
            // Not counted by the limit of twelve, which looks at arguments alone. The loop still
            // ends, as each turn uses up at least the byte that picks the case.
            cStrings.push_back(input.ConsumeRandomLengthString(64));
            break;
        }
    }
    // C strings last, once their storage no longer moves.
    for (const std::string &cString : cStrings)
        arguments.emplace_back(cString.c_str());
    const QString text = formatStringWithArguments(format, arguments);
    (void)text;
    return 0;
}
