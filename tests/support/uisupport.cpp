#include "support/uisupport.h"

namespace glimora::test {

QString ScriptedDialogs::chooseFolder(QWidget*, const QString&) {
    return folders.isEmpty() ? QString() : folders.takeFirst();
}

QString ScriptedDialogs::chooseFile(QWidget*, const QString&, const QString&) {
    return files.isEmpty() ? QString() : files.takeFirst();
}

QStringList ScriptedDialogs::chooseFiles(QWidget*, const QString&, const QString&) {
    QStringList out = files;
    files.clear();
    return out;
}

void ScriptedDialogs::info(QWidget*, const QString& title, const QString& text) {
    infos << title + QLatin1Char('|') + text;
}

bool ScriptedDialogs::ask(QWidget*, const QString& title, const QString& text) {
    questions << title + QLatin1Char('|') + text;
    return answers.isEmpty() ? false : answers.takeFirst();
}

ScriptedDialogs* installScriptedDialogs() {
    auto d = std::make_unique<ScriptedDialogs>();
    ScriptedDialogs* raw = d.get();
    setDialogs(std::move(d));
    return raw;
}

}  // namespace glimora::test
