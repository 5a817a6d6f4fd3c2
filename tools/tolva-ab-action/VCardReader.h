#pragma once

#include "platform/addressbook/AddressBook.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

struct VCardReadResult {
    // Every card of the file, in file order, with its phone numbers as kABPhoneProperty.
    std::optional<QList<platform::ABPerson>> people;
    QString error; // why the file was not read
};

// Reads the contacts of a vCard file (3.0 and 4.0, also the older 2.1): the
// formatted name (else the structured name) and every TEL with its TYPE labels.
// Only a regular file is read, at most kTextFileSizeLimit bytes of it.
VCardReadResult readVCardFile(const QString &path);

// The same, on bytes already read; `name` stands for the file in errors.
// The file is a series of cards, each from "BEGIN:VCARD" to "END:VCARD" on
// lines of their own, with nothing but blank lines between them; anything
// else, or a last card without its end, refuses the whole file.
VCardReadResult readVCardData(const QByteArray &contents, const QString &name);
