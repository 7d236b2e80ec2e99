// For the core tests that need Qt's event loop or the program's folder: one
// QCoreApplication for the whole test program, made before the first test and gone after
// the last, and a wait that turns the loop. Header only: the core tests link Google Test.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace glimora::test {

class CoreApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (!QCoreApplication::instance()) app_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[16] = "glimora_test";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

// Registers the environment; call once, at namespace scope (gtest owns it).
inline ::testing::Environment* useCoreApplication() {
    return ::testing::AddGlobalTestEnvironment(new CoreApplicationEnvironment);
}

// Turns the event loop until pred holds or the time is up.
inline bool waitFor(const std::function<bool()>& pred, int ms = 60000) {
    QElapsedTimer t;
    t.start();
    QTimer tick;
    tick.start(5);  // wakes the loop so the predicate is looked at again
    while (!pred()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace glimora::test
