// Widget-test helpers: a scripted dialog seam that answers folder dialogs and questions
// from queues and records every notice and question asked; a gate that holds back one
// thumbnail worker; the wait for a viewer request; deleting closed windows. GUI thread.
#pragma once

#include "widgets/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class QLabel;

namespace glimora {
class Cycle;
struct Session;
class StartWindow;
class Wall;
}

namespace glimora::test {

// The test's window cycle, as main builds one, made at the first call; resetCycle gives
// its session the values of the program's start.
Cycle& cycle();
Session& session();
void resetCycle();
// The cycle's start window and wall, or nullptr.
StartWindow* startOf();
Wall* wallOf();

class ScriptedDialogs : public Dialogs {
public:
    QStringList folders;     // answers of chooseFolder, in order; empty queue = cancel
    QStringList files;       // answers of chooseFile
    QList<bool> answers;     // answers of ask; empty queue = "no"
    QStringList infos;       // "title|text" of every information box
    QStringList questions;   // "title|text" of every question

    QString chooseFolder(QWidget*, const QString& title) override;
    QString chooseFile(QWidget*, const QString& title, const QString& filter) override;
    QStringList chooseFiles(QWidget*, const QString& title, const QString& filter) override;
    void info(QWidget*, const QString& title, const QString& text) override;
    bool ask(QWidget*, const QString& title, const QString& text) override;
};

// Installs a fresh scripted seam and returns it (owned by the seam).
ScriptedDialogs* installScriptedDialogs();

// Holds back the first worker of the program's thumbnail cache that starts a picture of
// `page` (in preparations started after the gate was made), until release() or the end of
// the gate. The other workers, of that page too, go on. Destroy it before waiting for the
// workers.
class WorkerGate {
public:
    explicit WorkerGate(int page);
    ~WorkerGate();  // lets the worker go and removes the hook
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    bool holding() const;  // a worker waits at the gate now
    bool passed() const;   // a worker was held and has been let go
    void release();

private:
    struct Shared;
    std::shared_ptr<Shared> s_;  // also held by every job that took the hook
};

// Deletes the widgets whose deletion was asked for (deleteLater, a window closed with
// WA_DeleteOnClose) now, outside an event loop, then handles what their end posted.
void flushDeletes();

// The whole text of a label: what an elided label holds (a long path shows elided,
// whatever folder the tests run in), else its text.
QString labelText(const QLabel* label);

// Waits until the viewer requests made so far have decoded and settled (at most 60 s);
// true when a viewer is open then.
bool viewerSettledOpen();

}  // namespace glimora::test
