// One copy of the program per working directory: a lock file there, held for as long as
// the program runs. A lock left behind by a copy that ended without releasing it (a
// crash, a kill) is taken over. GUI thread, once at start-up, before anything reads or
// writes a file of the working directory.
#pragma once

#include <QLockFile>
#include <QString>

namespace glimora {

class InstanceLock {
public:
    // The lock file's name in the working directory.
    static const QString kFileName;

    // The lock of the folder `dir` (the working directory by default); nothing is taken yet.
    explicit InstanceLock(const QString& dir = QString());
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    enum class Result {
        Acquired,        // this copy holds the lock
        HeldByAnother,   // another running copy holds it
        Unavailable,     // no lock can be taken here (see error())
    };
    // Takes the lock without waiting.
    Result acquire();
    // Why the lock is unavailable.
    QString error() const { return error_; }
    QString path() const { return path_; }

private:
    void takeOverBrokenLock();

    QString path_;
    QLockFile lock_;
    QString error_;
};

}  // namespace glimora
