/*
 * Keeps a person's multi-value properties and finds their entries by position or by identifier.
 * Lookups hand out copies, so changing a person means fetching the value, editing it and storing
 * it again with setValueForProperty.
 */
#include "platform/addressbook/AddressBook.h"

#include <QUuid>

namespace platform {

// Should two entries share an identifier, the first one wins; the constructor takes its list
// unchecked.
qsizetype ABMultiValue::indexForIdentifier(const QString &identifier) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (entries_[i].identifier == identifier)
            return i;
    }
    return -1;
}

std::optional<QString> ABMultiValue::valueAtIndex(qsizetype index) const
{
    // The range check also covers the -1 of indexForIdentifier, so its result can be passed
    // straight in.
    if (index < 0 || index >= entries_.size())
        return std::nullopt;
    return entries_[index].value;
}

std::optional<QString> ABMultiValue::labelAtIndex(qsizetype index) const
{
    if (index < 0 || index >= entries_.size())
        return std::nullopt;
    return entries_[index].label;
}

std::optional<QString> ABMultiValue::identifierAtIndex(qsizetype index) const
{
    if (index < 0 || index >= entries_.size())
        return std::nullopt;
    return entries_[index].identifier;
}

QString ABMultiValue::addValue(const QString &value, const QString &label)
{
    const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    entries_.append(Entry{identifier, label, value});
    return identifier;
}

std::optional<ABMultiValue> ABPerson::valueForProperty(const QString &property) const
{
    const auto found = multiValues_.constFind(property);
    if (found == multiValues_.constEnd())
        return std::nullopt;
    return *found;
}

void ABPerson::setValueForProperty(const QString &property, const ABMultiValue &value)
{
    // Replaces the whole earlier value; entries are not merged.
    multiValues_.insert(property, value);
}

} // namespace platform
