// Qt's standard dialogs and buttons speak Chinese once Qt's own translations are
// installed (Debian package qt6-translations-l10n).
#include "app/translations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace glimora;

namespace {

// Looks for any character in the CJK Unified Ideographs block, 0x4E00 to 0x9FFF. One such
// character is enough, so a label mixing a path with Chinese still counts, and an empty string
// gives false.
bool hasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) return true;
    return false;
}

// Builds a fresh button box on each call, so the Cancel text reflects whatever translators are
// installed at that moment. Calling it before and after installQtTranslations is how the test sees
// the switch.
QString cancelText() {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Cancel)->text();
}

}  // namespace

class TranslationsTest : public QObject {
    Q_OBJECT

private slots:
    // Skips rather than fails when the translations file is absent, because the English-to-Chinese
    // switch below cannot happen without it.
    void standardDialogsSpeakChinese() {
        if (!QFileInfo(qtTranslationsFile()).isFile())
            QSKIP(qPrintable(QStringLiteral("Qt's Chinese texts are not installed (package qt6-translations-l10n): ") +
                             qtTranslationsFile()));

        // Without them the standard texts are English.
        QVERIFY2(!hasChinese(cancelText()), qPrintable(cancelText()));

        // Must come after the English baseline check above. Once installed, the translators stay
        // for the rest of the process.
        QVERIFY(installQtTranslations());
        QCOMPARE(cancelText(), QStringLiteral("取消"));
        // Installing is also expected to make Chinese the default QLocale, not just to load the
        // texts.
        QCOMPARE(QLocale().language(), QLocale::Chinese);

        // The folder dialog as the start window opens it (Qt's own dialog here).
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFileDialog dialog(nullptr, QStringLiteral("请选择图片目录"), dir.path());
        // Qt's own dialog is required here, because the findChild lookups for "lookInLabel" and
        // "buttonBox" only find Qt's widgets, never those of a platform dialog.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        auto* lookIn = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        QVERIFY2(hasChinese(lookIn->text()), qPrintable(lookIn->text()));
        auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(buttons);
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        const QString choose = buttons->button(QDialogButtonBox::Open)->text();
        QVERIFY2(hasChinese(choose), qPrintable(choose));
        // Checks every push button in the dialog, not only those in the button box. A button
        // passes if it has no text (icon only) or contains Chinese.
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            QVERIFY2(b->text().isEmpty() || hasChinese(b->text()), qPrintable(b->text()));
    }
};

QTEST_MAIN(TranslationsTest)
#include "translations_test.moc"
