// The one seam through which windows ask questions and show notices, so that tests can
// answer them. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace glimora {

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Folder dialog; empty text when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title);
    // File dialog for one file; empty text when cancelled.
    virtual QString chooseFile(QWidget* parent, const QString& title, const QString& filter);
    // File dialog for several files; empty list when cancelled.
    virtual QStringList chooseFiles(QWidget* parent, const QString& title, const QString& filter);
    // Information box.
    virtual void info(QWidget* parent, const QString& title, const QString& text);
    // Yes/no question; true only for "yes".
    virtual bool ask(QWidget* parent, const QString& title, const QString& text);
};

Dialogs& dialogs();
// Replaces the seam (tests); nullptr restores the real dialogs.
void setDialogs(std::unique_ptr<Dialogs> d);

}  // namespace glimora
