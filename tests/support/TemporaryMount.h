#pragma once

#include <QString>

// A fresh tmpfs mounted on an existing empty folder while this lives, so that
// a test can move items across file systems. Needs the right to mount (root
// outside a restricted container); isMounted() says whether it worked.
class TemporaryMount {
public:
    explicit TemporaryMount(const QString &folder, int sizeInKiB = 4096);
    ~TemporaryMount();
    TemporaryMount(const TemporaryMount &) = delete;
    TemporaryMount &operator=(const TemporaryMount &) = delete;

    bool isMounted() const { return mounted_; }
    // Mounts it again read-only: nothing in it can be made, changed or removed, by root neither.
    bool makeReadOnly();
    // Why the mount failed, for a test's skip message.
    const QString &error() const { return error_; }

private:
    QString folder_;
    bool mounted_ = false;
    QString error_;
};
