/*
 * Mounts a tmpfs on construction and detaches it on destruction, with mounted_ guarding every
 * later system call.
 */
#include "TemporaryMount.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

TemporaryMount::TemporaryMount(const QString &folder, int sizeInKiB) : folder_(folder)
{
    // The default 4096 gives "size=4096k,mode=0755".
    const QByteArray options = "size=" + QByteArray::number(sizeInKiB) + "k,mode=0755";
    if (mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, options.constData()) == 0)
        mounted_ = true;
    else
        error_ = QString::fromLocal8Bit(std::strerror(errno));
}

bool TemporaryMount::makeReadOnly()
{
    return mounted_
        && mount("tmpfs", QFile::encodeName(folder_).constData(), "tmpfs",
                 MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr)
        == 0;
}

TemporaryMount::~TemporaryMount()
{
    // MNT_DETACH takes the mount out of the tree even while files in it are still open.
    if (mounted_)
        umount2(QFile::encodeName(folder_).constData(), MNT_DETACH);
}
