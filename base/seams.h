// Seams for what tests must control: the clock, randomness and the desktop (shell open).
// GUI thread only.
#pragma once

#include <QDateTime>
#include <QRandomGenerator>
#include <QString>
#include <functional>

namespace glimora {

// Local time now; tests may replace the clock.
QDateTime now();
void setClock(std::function<QDateTime()> clock);  // empty function restores the real clock

// Milliseconds of a clock that only goes forward (animations are timed by it); tests
// may replace it.
qint64 monotonicMs();
void setMonotonicClock(std::function<qint64()> clock);  // empty function restores the real clock

// The random generator used for banners and shuffling; tests may seed it.
QRandomGenerator& rng();

// Where open_fp and web links go. Tests replace it to record instead of launching.
// The function gets a local path or a URL and returns whether it was opened.
void setDesktopOpener(std::function<bool(const QString& target, bool isUrl)> opener);
bool desktopOpen(const QString& target, bool isUrl);

// The maker's web pages.
QString homePageUrl();
QString latestVersionUrl();

// "%Y%m%d_%H%M%S" of a local time.
QString timeStamp(const QDateTime& t);

}  // namespace glimora
