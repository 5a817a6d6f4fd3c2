#pragma once

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

// The name and value pairs of an application/x-www-form-urlencoded body, in
// order, decoded the way servers and browsers read it: "&" separates pairs
// (empty ones are skipped), the first "=" splits a pair (none: an empty
// value), "+" is a space, "%XX" is the byte XX (a "%" without two hex digits
// after it stays as it is), and the bytes are UTF-8.
//
// Written out by hand so that what the reporter sends is checked by code of
// the tests' own, sharing nothing with the reporter's or the service's.
QList<QPair<QString, QString>> decodeFormFields(QByteArrayView body);
