#pragma once

#include "platform/addressbook/AddressBook.h"

#include <QList>

// Gives every phone number of every person an identifier made from the person's
// name and the number's position among that person's numbers, so that the same
// file lists the same identifiers on every run and "--perform P:IDENTIFIER"
// taken from an earlier listing still finds its number.
void giveStableIdentifiers(QList<platform::ABPerson> &people);
