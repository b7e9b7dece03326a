/*
 * Checks how MivoLanguage chooses the interface language and loads its catalogues. Each row of
 * choice() writes an INI settings file into a temporary folder, and a catalogue beside the program
 * where the row asks for one. It then calls MivoLanguage::select with two translators, one for the
 * program's texts and one for Qt's, and reads one translated text. Both translators are removed
 * afterwards, so the next row or test starts from English again. commentFallsBackToEmptyComment
 * loads the embedded Polish catalogue on its own and looks texts up by context and comment.
 * qtCatalogueFollowsTheLanguage compares the Retry button of a message box with what Qt's own
 * Polish catalogue gives, and is skipped where that catalogue is not installed.
 */
#include "MivoLanguage.h"
#include "MivoTestSupport.h"

#include <QAbstractButton>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QSettings>
#include <QTranslator>

class TestLanguage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void availableLanguages();
    void choice_data();
    void choice();
    void commentFallsBackToEmptyComment();
    void qtCatalogueFollowsTheLanguage_data();
    void qtCatalogueFollowsTheLanguage();
};

void TestLanguage::initTestCase()
{
    // Registers the resource collection named updater, so that the ":/languages/" paths used below
    // can be opened; without it loading the embedded catalogue fails.
    Q_INIT_RESOURCE(updater);
}

void TestLanguage::availableLanguages()
{
    // The list holds "english" first and then one entry per catalogue; the comparison is exact, so
    // another catalogue or another order changes the expected list.
    QCOMPARE(MivoLanguage::availableLanguages(), QStringList({"english", "pl_PL"}));
}

void TestLanguage::choice_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("localCatalogue");
    QTest::addColumn<QString>("expected"); // "" for English, "embedded" or "local"

    // Without labels=1 nothing is translated, even with a Polish system locale and pl_PL selected.
    QTest::newRow("no labels key")
        << QByteArray("[language]\nselected=pl_PL\n") << "pl_PL" << false << "";
    // With labels=1 and no selection, even an English system locale ends with the embedded Polish
    // catalogue.
    QTest::newRow("labels, no selection, en_US falls back to Polish")
        << QByteArray("[language]\nlabels=1\n") << "en_US" << false << "embedded";
    QTest::newRow("labels, no selection, pl_PL")
        << QByteArray("[language]\nlabels=1\n") << "pl_PL" << false << "embedded";
    QTest::newRow("english selected")
        << QByteArray("[language]\nlabels=1\nselected=english\n") << "pl_PL" << false << "";
    // A selected language that has no catalogue leaves the interface in English rather than
    // following the locale.
    QTest::newRow("unknown language")
        << QByteArray("[language]\nlabels=1\nselected=de_DE\n") << "pl_PL" << false << "";
    // The same catalogue file, copied below the program's languages folder, is chosen over the
    // embedded one; choice() tells the two apart only by the path select returns.
    QTest::newRow("catalogue next to the program wins")
        << QByteArray("[language]\nlabels=1\nselected=pl_PL\n") << "en_US" << true << "local";
    // An empty settings array means no file is written at all, so QSettings reads a file that does
    // not exist.
    QTest::newRow("no settings file") << QByteArray() << "pl_PL" << false << "";
    // The "first run" prefix of this tag is what choice() checks to put the settings path below
    // folders that do not exist.
    QTest::newRow("first run on the machine: no MivoNet folder")
        << QByteArray() << "en_US" << false << "";
}

void TestLanguage::choice()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, locale);
    QFETCH(bool, localCatalogue);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // Where the messenger keeps it, below an application-data folder that may not exist.
    const bool firstTime = QByteArray(QTest::currentDataTag()).startsWith("first run");
    // With firstTime the settings path lies three folders deep below dir, and none of those
    // folders exists; the row later checks that reading the settings created none of them.
    const QString settingsFile = dir.filePath(
        firstTime ? QStringLiteral("appdata/MivoNet/settings/globals") : QStringLiteral("globals"));
    if (!settings.isEmpty())
        MivoTest::writeFile(settingsFile, settings);
    const QString appDir = dir.filePath(QStringLiteral("app"));
    // The path a "local" row expects select to return; the file is written there only when
    // localCatalogue is set.
    const QString local = appDir + QLatin1String("/languages/mivo_pl_PL.qm");
    // The local copy has the embedded catalogue's bytes, so the translated text is the same either
    // way and only the returned path shows which one was chosen.
    if (localCatalogue)
        MivoTest::writeFile(local, MivoTest::readFile(QStringLiteral(":/languages/mivo_pl_PL.qm")));

    // QSettings opens the path even when no file is there; reads then find no keys.
    QSettings ini(settingsFile, QSettings::IniFormat);
    QTranslator translator;
    QTranslator qtTranslator;
    // select returns the path of the catalogue it loaded, or an empty string when the interface
    // stays English. The app folder holds a catalogue only if the row wrote one.
    const QString loaded = MivoLanguage::select(ini, translator, qtTranslator, appDir, locale);
    // Read while the translators are still installed; after the removals below, the same call
    // gives the English text.
    const QString check = QCoreApplication::translate("translation", "No updates available.", "nc");
    // Both are removed whether or not select loaded anything, so later rows and tests never see
    // this row's language.
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&qtTranslator);
    // The settings are the messenger's: read, never written.
    if (firstTime)
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("appdata"))));

    // An empty expected value means English: no path, and the text comes back untranslated.
    if (expected.isEmpty()) {
        QCOMPARE(loaded, QString());
        QCOMPARE(check, QStringLiteral("No updates available."));
    } else {
        // A "local" row expects the copy beside the program; every other translated row expects
        // the embedded resource.
        QCOMPARE(loaded,
                 expected == QLatin1String("local") ? local
                                                    : QStringLiteral(":/languages/mivo_pl_PL.qm"));
        QCOMPARE(check, QStringLiteral("Brak nowych aktualizacji."));
    }
}

void TestLanguage::commentFallsBackToEmptyComment()
{
    QTranslator translator;
    // Loaded directly, without select, so only the catalogue's own entries decide the results
    // below.
    QVERIFY(translator.load(QStringLiteral(":/languages/mivo_pl_PL.qm")));
    QCoreApplication::installTranslator(&translator);
    // Asked with the comment "nc", the Polish entry is still found.
    QCOMPARE(QCoreApplication::translate("translation", "Check updates", "nc"),
             QStringLiteral("Sprawdź aktualizacje"));
    QCOMPARE(QCoreApplication::translate("translation", "Update", "program update"),
             QStringLiteral("Aktualizuj"));
    QCOMPARE(QCoreApplication::translate("translation", "Installing package %1:",
                                         "status information about currently installed package"),
             QStringLiteral("Zainstalowano pakiet %1:"));
    // A text from another context, asked for without any comment.
    QCOMPARE(QCoreApplication::translate("Updater_Download_MainWindow", "Cancel"),
             QStringLiteral("Anuluj"));
    // A text joined to a package name keeps its blank.
    QCOMPARE(QCoreApplication::translate("translation", "Failed installing package ", "nc"),
             QStringLiteral("Błąd podczas instalowania paczki "));
    // No Polish entry: shown in English.
    QCOMPARE(QCoreApplication::translate("translation", "A text nobody translated", "nc"),
             QStringLiteral("A text nobody translated"));
    // Removed so the next test starts untranslated.
    QCoreApplication::removeTranslator(&translator);
}

void TestLanguage::qtCatalogueFollowsTheLanguage_data()
{
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("retry"); // empty: Qt's Polish text

    // An empty retry means the expected label is read from Qt's Polish catalogue at run time and
    // is not written here.
    QTest::newRow("Polish") << QByteArray("[language]\nlabels=1\nselected=pl_PL\n") << QString();
    QTest::newRow("English") << QByteArray("[language]\nlabels=1\nselected=english\n")
                             << QStringLiteral("Retry");
}

// The Abort/Retry box after a failed installation: its buttons speak the interface language.
void TestLanguage::qtCatalogueFollowsTheLanguage()
{
    QFETCH(QByteArray, settings);
    QFETCH(QString, retry);

    QTranslator polishQt;
    const QString qtPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // QTranslator::load with a locale searches qtPath for qtbase_ followed by forms of the
    // locale's name, such as qtbase_pl_PL.qm or qtbase_pl.qm. Only the Polish row needs the file.
    if (retry.isEmpty() && !polishQt.load(QLocale(QStringLiteral("pl_PL")), "qtbase", "_", qtPath))
        QSKIP("Qt's Polish catalogue is not installed (qt6-translations-l10n)");
    if (retry.isEmpty()) {
        QCoreApplication::installTranslator(&polishQt);
        // A throwaway box built while only Qt's Polish catalogue is installed gives the Polish
        // label of the Retry button.
        retry = QMessageBox(QMessageBox::Critical, "t", "x", QMessageBox::Retry)
                    .button(QMessageBox::Retry)
                    ->text();
        QCoreApplication::removeTranslator(&polishQt);
        // If the label were still English, the Polish row could pass without any translation
        // taking place, so it must differ.
        QVERIFY2(!retry.contains(QLatin1String("Retry")), qPrintable(retry));
    }

    QTemporaryDir dir;
    const QString settingsFile = dir.filePath(QStringLiteral("globals"));
    MivoTest::writeFile(settingsFile, settings);
    QSettings ini(settingsFile, QSettings::IniFormat);
    QTranslator translator;
    QTranslator qtTranslator;
    // An English system locale, so only the settings can make the box Polish; dir.path() is passed
    // as the program folder and holds no catalogue.
    MivoLanguage::select(ini, translator, qtTranslator, dir.path(), QStringLiteral("en_US"));
    // Built while both translators from select are installed, so its button labels are taken in
    // the chosen language.
    QMessageBox box(QMessageBox::Critical, "t", "x", QMessageBox::Abort | QMessageBox::Retry);
    const QString shown = box.button(QMessageBox::Retry)->text();
    const QString failure
        = QCoreApplication::translate("translation", "Failed installing package ", "nc");
    QCoreApplication::removeTranslator(&translator);
    QCoreApplication::removeTranslator(&qtTranslator);
    // The English row expects "Retry"; the Polish row expects the label read from Qt's catalogue
    // above.
    QCOMPARE(shown, retry);
    // The program's own text keeps its trailing blank in either language, because a package name
    // is joined to it.
    QVERIFY2(failure.endsWith(QLatin1Char(' ')), qPrintable(failure));
}

MIVO_TEST_GUI_MAIN(TestLanguage)
#include "tst_language.moc"
