// Regular-expression search and substitution with a fuzzed pattern, text and
// dictionary: never a crash, a hang or a compile that eats the memory, and
// every match is a piece of the text.
#include "FuzzText.h"

#include "NSAdditions/NSStringAdditions.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

using namespace platform;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QuietLog::install();
    // The substitution reports its matches on standard output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool ignoreCase = input.ConsumeBool();
    const QString pattern = fuzzText(input.ConsumeRandomLengthString(2048));
    const QString text = fuzzText(input.ConsumeRandomLengthString(4096));
    QHash<QString, QString> dictionary;
    while (input.remaining_bytes() > 0 && dictionary.size() < 8) {
        const QString key = fuzzText(input.ConsumeRandomLengthString(64));
        dictionary.insert(key, fuzzText(input.ConsumeRandomLengthString(64)));
    }

    const std::optional<QStringList> matches = NSStringAdditions::findRegularExpression(text, pattern, ignoreCase);
    if (matches) {
        FUZZ_CHECK(!matches->isEmpty() && matches->size() <= 100);
        for (const QString &match : *matches)
            FUZZ_CHECK(match.isEmpty() || text.contains(match));
    }

    QString changed = text;
    NSMutableStringAdditions::substituteRegularExpression(changed, pattern, dictionary, ignoreCase);
    if (!matches)
        FUZZ_CHECK(changed == text);
    return 0;
}
