/*
 * Each seam keeps its replacement in a function-local static std::function. While that function is
 * empty, the real clock, timer or desktop is used, and a setter given an empty function goes back
 * to it. A replacement stays in effect for the rest of the process until it is set again.
 */
#include "base/seams.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QUrl>

namespace glimora {

namespace {
// Function-local statics are built on first use, so the order of static initialisation does not
// matter.
std::function<QDateTime()>& clockFn() {
    static std::function<QDateTime()> fn;
    return fn;
}
std::function<qint64()>& monotonicFn() {
    static std::function<qint64()> fn;
    return fn;
}
std::function<bool(const QString&, bool)>& openerFn() {
    static std::function<bool(const QString&, bool)> fn;
    return fn;
}
}  // namespace

QDateTime now() {
    return clockFn() ? clockFn()() : QDateTime::currentDateTime();
}

void setClock(std::function<QDateTime()> clock) {
    clockFn() = std::move(clock);
}

qint64 monotonicMs() {
    if (monotonicFn()) return monotonicFn()();
    // The timer starts on the first real call, so real readings count from then and not from
    // program start.
    static const QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed();
}

void setMonotonicClock(std::function<qint64()> clock) {
    monotonicFn() = std::move(clock);
}

QRandomGenerator& rng() {
    // It is seeded once, from the global generator, on first use.
    static QRandomGenerator gen(QRandomGenerator::global()->generate());
    return gen;
}

void setDesktopOpener(std::function<bool(const QString& target, bool isUrl)> opener) {
    openerFn() = std::move(opener);
}

bool desktopOpen(const QString& target, bool isUrl) {
    if (openerFn()) return openerFn()(target, isUrl);
    const QUrl url = isUrl ? QUrl(target) : QUrl::fromLocalFile(target);
    return QDesktopServices::openUrl(url);
}

QString homePageUrl() {
    return QStringLiteral("https://glimora.app/");
}

QString latestVersionUrl() {
    return QStringLiteral("https://glimora.app/download/");
}

QString timeStamp(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

}  // namespace glimora
