#pragma once

#include "AddressBook.h"

#include <QList>
#include <QString>

#include <optional>

struct VCardReadResult {
    // Every card of the file, in file order, with its phone numbers as kABPhoneProperty.
    std::optional<QList<ABPerson>> people;
    QString error; // why the file was not read
};

// Reads the contacts of a vCard file (3.0 and 4.0, also the older 2.1): the
// formatted name (else the structured name) and every TEL with its TYPE labels.
VCardReadResult readVCardFile(const QString &path);
