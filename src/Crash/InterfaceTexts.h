#pragma once

#include <QString>

class QWidget;

// The reporter's user-visible texts, translated from its own strings tables.

// `english` looked up as the key in the main bundle's default strings table:
// its translation, or the key itself when there is none. An empty text (most
// widgets have no tool tip) comes back as it is, without a lookup.
QString localized(const QString &english);

// Replaces every text that `root` and its child widgets show or give a screen
// reader (window titles, label and button texts, tool tips, accessible names
// and descriptions) by its translation in the main bundle's default strings
// table, the text from the .ui file being the key. A text without a
// translation stays as it is.
void localizeInterface(QWidget *root);
