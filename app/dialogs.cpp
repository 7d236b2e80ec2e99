/*
 * Wraps Qt's file and message dialogs behind a replaceable Dialogs object. dialogs() hands out the
 * current one, and setDialogs swaps it; passing null puts back a plain Qt-backed instance.
 */
#include "app/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace glimora {

namespace {
std::unique_ptr<Dialogs>& current() {
    // Built on the first call. setDialogs replaces the object in this slot, so a reference taken
    // from dialogs() is good only until the next swap.
    static std::unique_ptr<Dialogs> d = std::make_unique<Dialogs>();
    return d;
}
}  // namespace

QString Dialogs::chooseFolder(QWidget* parent, const QString& title) {
    return QFileDialog::getExistingDirectory(parent, title);
}

QString Dialogs::chooseFile(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QStringList Dialogs::chooseFiles(QWidget* parent, const QString& title, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

void Dialogs::info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

bool Dialogs::ask(QWidget* parent, const QString& title, const QString& text) {
    // Only an explicit Yes gives true; any other answer gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

Dialogs& dialogs() {
    return *current();
}

void setDialogs(std::unique_ptr<Dialogs> d) {
    current() = d ? std::move(d) : std::make_unique<Dialogs>();
}

}  // namespace glimora
