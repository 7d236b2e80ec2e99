// How an operation of the program failed, as a value: a kind, which only the program's
// two faces (the windows and the command line, through the words both share) turn into
// Chinese, the file or page it concerns, and a detail for the log (what a library or the
// system said). The system calls keep their own finer kinds (sys::Error in platform.h);
// failureOf maps them. Any thread.
#pragma once

#include "base/platform.h"

#include <QString>

#include <utility>

namespace glimora {

struct Failure {
    enum class Kind {
        None,         // no failure
        NotFound,     // the file or folder is not there
        NotReadable,  // it is there but cannot be opened or read (access, a device error)
        NotWritable,  // the output cannot be made or written
        NoSpace,      // the disk, the quota or the file size limit is full
        Unsupported,  // not of a kind the program reads (no picture, no document)
        Damaged,      // of that kind, but cut short or corrupt
        TooLarge,     // beyond what the program takes (pixels, pages, bytes, memory)
        OutOfMemory,  // the memory ran out while working
        Encrypted,    // the document needs a password
        Busy,         // someone else is at it (another run writing into the folder)
        Cancelled,    // stopped on request
        TimedOut,     // took longer than it may
        Crashed,      // a helper process died
        Other,        // anything else; the detail says what
    };

    Failure() = default;
    Failure(Kind kind, QString detail = {}, QString subject = {}, int index = -1)
        : kind(kind), detail(std::move(detail)), subject(std::move(subject)), index(index) {}

    bool failed() const { return kind != Kind::None; }
    explicit operator bool() const { return failed(); }
    bool is(Kind k) const { return kind == k; }

    Kind kind = Kind::None;
    QString detail;   // for the log: the words of the library or system that failed
    QString subject;  // the file or folder it concerns, when one
    int index = -1;   // the page or picture it concerns (0-based), when one
};

// The program's kind for a failed system call.
inline Failure::Kind failureKindOf(const sys::Error& e) {
    using K = sys::Error::Kind;
    switch (e.kind()) {
    case K::None: return Failure::Kind::None;
    case K::NotFound: return Failure::Kind::NotFound;
    case K::NoSpace: return Failure::Kind::NoSpace;
    case K::Busy: return Failure::Kind::Busy;
    case K::Interrupted: return Failure::Kind::Cancelled;
    case K::Io: return Failure::Kind::NotReadable;
    default: return Failure::Kind::Other;
    }
}

inline Failure failureOf(const sys::Error& e, QString subject = {}) {
    return Failure(failureKindOf(e), e.text(), std::move(subject));
}

// A value, or the failure that left none.
template <typename T>
class Outcome {
public:
    Outcome(T value) : value_(std::move(value)) {}        // NOLINT: a value is an outcome
    Outcome(Failure failure) : failure_(std::move(failure)) {}  // NOLINT: so is a failure
    bool ok() const { return !failure_.failed(); }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return failure_; }
    // The value; a default one after a failure.
    const T& value() const& { return value_; }
    T&& value() && { return std::move(value_); }
    const T& operator*() const& { return value_; }
    T&& operator*() && { return std::move(value_); }
    const T* operator->() const { return &value_; }

private:
    T value_{};
    Failure failure_;
};

}  // namespace glimora
