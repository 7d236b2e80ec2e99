// Widget-test helpers: a scripted dialog seam that answers folder dialogs and questions
// from queues and records every notice and question asked.
#pragma once

#include "app/dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace glimora::test {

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

}  // namespace glimora::test
