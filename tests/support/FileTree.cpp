/*
 * Walks the source with one recursive iterator, making folders and copying files as it goes; a
 * failure leaves what was already copied.
 */
#include "FileTree.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator entries(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString source = entries.next();
        // From "/a" to "/b", the entry "/a/x/y" becomes "/b/x/y".
        const QString target = to + source.mid(from.size());
        if (entries.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target) || !QFile::setPermissions(target, QFile::permissions(source))) {
            return false;
        }
    }
    return true;
}
