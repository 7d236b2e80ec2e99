// The decode budget: leases of bytes, granted first come, first served.
#include "library/decodebudget.h"

namespace glimora {

// The held bytes are given back before the other lease's are taken. The other is left empty, so
// its destructor gives nothing twice.
DecodeBudget::Lease& DecodeBudget::Lease::operator=(Lease&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void DecodeBudget::Lease::release() {
    if (budget_) std::exchange(budget_, nullptr)->give(std::exchange(bytes_, 0));
}

DecodeBudget::Lease DecodeBudget::acquire(qint64 bytes) {
    // A negative estimate counts as 0.
    bytes = qMax<qint64>(0, bytes);
    QMutexLocker lock(&mutex_);
    if (closed_) return Lease();
    const quint64 ticket = nextTicket_++;
    // A call waits for its ticket, then for either nothing running or the bytes fitting. So an
    // oversized request runs alone: with limit 512 and 400 in use, asking 200 waits until release.
    ++waiting_;
    while (!closed_ && (ticket != serving_ || (running_ > 0 && inUse_ + bytes > limit_))) changed_.wait(&mutex_);
    --waiting_;
    // Closed while waiting: the ticket is never served, and no lease is taken.
    if (closed_) return Lease();
    ++serving_;
    ++running_;
    inUse_ += bytes;
    changed_.wakeAll();  // the next in line may fit as well
    Lease lease;
    lease.budget_ = this;
    lease.bytes_ = bytes;
    return lease;
}

int DecodeBudget::waiting() const {
    QMutexLocker lock(&mutex_);
    return waiting_;
}

void DecodeBudget::close() {
    QMutexLocker lock(&mutex_);
    closed_ = true;
    changed_.wakeAll();
}

void DecodeBudget::give(qint64 bytes) {
    QMutexLocker lock(&mutex_);
    --running_;
    inUse_ -= bytes;
    changed_.wakeAll();
}

}  // namespace glimora
