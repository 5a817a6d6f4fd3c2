#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace platform {

// The name of a person's phone numbers, a multi-value of strings.
inline const QString kABPhoneProperty = QStringLiteral("Phone");

// A list of values of one property (a person's phone numbers, say), each with
// a label ("work", "mobile") and an identifier that stays with the entry while
// the list changes around it. Hosts address an entry by its identifier.
class ABMultiValue {
public:
    struct Entry {
        QString identifier;
        QString label;
        QString value;
    };

    ABMultiValue() = default;
    explicit ABMultiValue(QList<Entry> entries) : entries_(std::move(entries)) {}

    qsizetype count() const { return entries_.size(); }
    // The index of the entry with that identifier, or -1 when none has it.
    qsizetype indexForIdentifier(const QString &identifier) const;
    // Nothing for an index outside 0..count()-1.
    std::optional<QString> valueAtIndex(qsizetype index) const;
    std::optional<QString> labelAtIndex(qsizetype index) const;
    std::optional<QString> identifierAtIndex(qsizetype index) const;

    // Appends an entry under a new unique identifier and returns that identifier.
    QString addValue(const QString &value, const QString &label);

private:
    QList<Entry> entries_;
};

// One person record of an address book. Properties that hold several values,
// such as kABPhoneProperty, are multi-values.
class ABPerson {
public:
    ABPerson() = default;
    explicit ABPerson(QString displayName) : displayName_(std::move(displayName)) {}

    const QString &displayName() const { return displayName_; }
    // The person's value of a multi-value property, or nothing when it has none.
    std::optional<ABMultiValue> valueForProperty(const QString &property) const;
    void setValueForProperty(const QString &property, const ABMultiValue &value);

private:
    QString displayName_;
    QHash<QString, ABMultiValue> multiValues_;
};

} // namespace platform
