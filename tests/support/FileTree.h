#pragma once

#include <QString>

// Copies the folder tree at `from` to `to` (made when missing), hidden entries
// included, keeping each file's permissions; false at the first entry that fails.
bool copyTree(const QString &from, const QString &to);
