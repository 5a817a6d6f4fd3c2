#pragma once

class QWidget;

// Replaces every text that `root` and its child widgets show or give a screen
// reader (window titles, label and button texts, tool tips, accessible names
// and descriptions) by its translation in the main bundle's default strings
// table, the text from the .ui file being the key. A text without a
// translation stays as it is.
void localizeInterface(QWidget *root);
