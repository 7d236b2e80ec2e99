/*
 * Gives the program one replaceable Dialogs object. dialogs() returns the one held in a
 * function-local static, and setDialogs swaps it. The methods wrap Qt's modal file pickers and
 * message boxes. Each call blocks until the user answers.
 */
#include "widgets/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace glimora {

namespace {
std::unique_ptr<Dialogs>& current() {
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

// Message boxes above the program's topmost windows, with Chinese button texts.
void Dialogs::info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    // Keeps the box above the program's topmost windows, such as an open viewer.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

bool Dialogs::ask(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否"));
    // Enter or a plain dismissal answers no unless Yes is chosen.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

Dialogs& dialogs() {
    return *current();
}

void setDialogs(std::unique_ptr<Dialogs> d) {
    // A null argument restores a default instance, so dialogs() always has an object to return.
    current() = d ? std::move(d) : std::make_unique<Dialogs>();
}

}  // namespace glimora
