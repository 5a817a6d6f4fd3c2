/*
 * Rebuilds each person's phone list in place, giving every entry a version 5 UUID hashed from a
 * fixed name space and a name; labels and numbers carry over in order.
 */
#include "StableIdentifiers.h"

#include <QUuid>

using namespace platform;

namespace {

// The name space of the identifiers; any fixed value does.
const QUuid kPhoneEntries(QStringLiteral("{4f1c2a5e-8d3b-4c6f-9a07-2b5e7d913c48}"));

} // namespace

void giveStableIdentifiers(QList<ABPerson> &people)
{
    for (ABPerson &person : people) {
        const std::optional<ABMultiValue> phones = person.valueForProperty(kABPhoneProperty);
        if (!phones)
            continue;
        QList<ABMultiValue::Entry> entries;
        for (qsizetype n = 0; n < phones->count(); ++n) {
            // The line break keeps name and position apart: without it "Ann1" at 2 and "Ann" at 12
            // would both give "Ann12".
            const QString name = person.displayName() + QLatin1Char('\n') + QString::number(n);
            entries.append({QUuid::createUuidV5(kPhoneEntries, name).toString(QUuid::WithoutBraces).toUpper(),
                            phones->labelAtIndex(n).value_or(QString()), phones->valueAtIndex(n).value_or(QString())});
        }
        person.setValueForProperty(kABPhoneProperty, ABMultiValue(entries));
    }
}
