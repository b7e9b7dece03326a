/*
 * Checks the updater's dialogs under Qt Test: the .ui forms must load with the expected names,
 * sizes, icon and child widgets, the changelog text must be composed correctly from update
 * descriptors, and the chain from changelog through download and install to summary must behave as
 * expected against a local MivoTestHttpServer. Most tests build a MivoUpdaterEngine from
 * MivoTest::options(), offer updates whose links point at that server, create a dialog with the
 * engine, and then find its top-level windows by object name through the MivoTest helpers. A
 * MivoTestMessages object gives the tests the message-box requests through its boxes list and
 * onBox hook. init resets the plugin and temporary folders before each test, and cleanup closes
 * every top-level window, so each test must end with no window visible. The last test builds an
 * interrupted install transaction and checks that startup recovery restores the files and shows or
 * hides its progress window.
 */
#include "MivoChangelogDialog.h"
#include "MivoDownloadDialog.h"
#include "MivoInstallDialog.h"
#include "MivoInstallTransaction.h"
#include "MivoPlatform.h"
#include "MivoStartup.h"
#include "MivoTestEngine.h"
#include "MivoTestHttpServer.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoTestWindows.h"
#include "MivoUpdaterEngine.h"
#include "UpdateDescriptor.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTranslator>
#include <QUiLoader>

using Widgets = QMap<QString, QString>;

// Qt Test runs the private slots in declaration order; each slot ending in _data supplies the rows
// its namesake runs once per row, while initTestCase, init and cleanup are the framework's hooks
// rather than tests.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void forms_data();
    void forms();
    void changelogText_data();
    void changelogText();
    void toggle_data();
    void toggle();
    void downloadLaterEndsWithoutDownload_data();
    void downloadLaterEndsWithoutDownload();
    void cancelEndsWithoutBox();
    void downloadErrorShowsBox();
    void wholeUpdate_data();
    void wholeUpdate();
    void closeRestartsMessenger();
    void viewDetailsToggles();
    void recoveryShowsWindow_data();
    void recoveryShowsWindow();

private:
    void serve(MivoTestHttpServer &server, bool broken);
    void offer(MivoUpdaterEngine &engine, MivoTestHttpServer &server);
};

void TestDialogs::initTestCase()
{
    // Registers the resource collection named updater so that the resource paths the tests open
    // can resolve; it runs once, before the first test.
    Q_INIT_RESOURCE(updater);
}

void TestDialogs::init()
{
    // Runs before each test, so every test starts from the plugin and temporary folders that
    // MivoTest::freshPluginsAndTemp prepares instead of from what an earlier test left.
    MivoTest::freshPluginsAndTemp();
}

void TestDialogs::cleanup()
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        w->close();
    // Deletions scheduled with deleteLater while the windows close are carried out now, before the
    // count, so a window still visible after this fails the test that left it open.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(MivoTest::visibleWindows(), 0);
}

void TestDialogs::forms_data()
{
    // Each row names a form in the resources, the object name and size its top-level widget must
    // have, whether its width is pinned at 450 by equal minimum and maximum, and a map from child
    // object name to the exact class name that child must have.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("fixedWidth");
    QTest::addColumn<Widgets>("widgets");
    QTest::newRow("changelog") << ":/res/Changelog.ui"
                               << "Updater_Changelog_MainWindow" << QSize(450, 218) << true
                               << Widgets {{"Updater_Changelog_ViewChangelog", "QPushButton"},
                                           {"Updater_Changelog_DownloadNow", "QPushButton"},
                                           {"Updater_Changelog_DownloadLater", "QPushButton"},
                                           {"Updater_Changelog_Details", "QPlainTextEdit"},
                                           {"label", "QLabel"}};
    QTest::newRow("download") << ":/res/Download.ui"
                              << "Updater_Download_MainWindow" << QSize(450, 189) << true
                              << Widgets {{"Updater_Download_ProgressText", "QLabel"},
                                          {"Updater_Download_Progress", "QProgressBar"},
                                          {"Updater_Download_Cancel", "QPushButton"},
                                          {"label", "QLabel"}};
    QTest::newRow("install") << ":/res/Install.ui"
                             << "Updater_Install_MainWindow" << QSize(450, 158) << true
                             << Widgets {{"Updater_Install_ProgressText", "QLabel"},
                                         {"Updater_Install_Progress", "QProgressBar"},
                                         {"label", "QLabel"}};
    // The summary row is the only one whose width is not pinned; its size is still compared.
    QTest::newRow("summary") << ":/res/Summary.ui"
                             << "Updater_Summary_MainWindow" << QSize(400, 222) << false
                             << Widgets {{"Updater_Summary_Status", "QLabel"},
                                         {"Updater_Summary_Instruction", "QLabel"},
                                         {"Updater_Summary_ViewDetails", "QPushButton"},
                                         {"Updater_Summary_Restart", "QPushButton"},
                                         {"Updater_Summary_Details", "QPlainTextEdit"},
                                         {"label", "QLabel"}};
}

void TestDialogs::forms()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(bool, fixedWidth);
    QFETCH(Widgets, widgets);
    // The form is loaded straight from the resource with QUiLoader, without any dialog class, so
    // this checks the .ui file alone.
    QUiLoader loader;
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // A loaded form has no parent, so the unique_ptr owns and deletes it; a null result fails with
    // the loader's own error text.
    std::unique_ptr<QWidget> form(loader.load(&file));
    QVERIFY2(form, qPrintable(loader.errorString()));
    QCOMPARE(form->objectName(), name);
    QCOMPARE(form->size(), size);
    QCOMPARE(form->windowTitle(), QStringLiteral("Update"));
    QVERIFY(!form->windowIcon().isNull());
    if (fixedWidth) {
        QCOMPARE(form->minimumWidth(), 450);
        QCOMPARE(form->maximumWidth(), 450);
    }
    // Every listed child must exist, and its meta-object class name must match exactly, so a
    // subclass or another widget type with the same object name fails the row.
    for (auto it = widgets.begin(); it != widgets.end(); ++it) {
        QWidget *w = form->findChild<QWidget *>(it.key());
        QVERIFY2(w, qPrintable(it.key()));
        QCOMPARE(QString::fromLatin1(w->metaObject()->className()), it.value());
    }
    // Each row lists label as a QLabel, so the loop has already proved it exists; it must hold a
    // 64 by 64 pixmap and keep a fixed horizontal size policy.
    QLabel *icon = form->findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(icon->pixmap().size(), QSize(64, 64));
    QCOMPARE(icon->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
}

void TestDialogs::changelogText_data()
{
    QTest::addColumn<QList<QByteArrayList>>("updates"); // description, version, changelog
    QTest::addColumn<QString>("text");
    // Each update yields its description, a line of fixed words followed by its version, and its
    // changelog. Updates are joined by one blank line and no newline ends the text, as the
    // three-update row shows: A, its version line, a, blank, then B and so on.
    QTest::newRow("one update") << QList<QByteArrayList> {{"Core", "7.1", "Fixes"}}
                                << "Core\nZmiany w wersji 7.1\nFixes";
    QTest::newRow("three updates")
        << QList<QByteArrayList> {{"A", "1", "a"}, {"B", "2", "b"}, {"C", "3", "c"}}
        << "A\nZmiany w wersji 1\na\n\nB\nZmiany w wersji 2\nb\n\nC\nZmiany w wersji 3\nc";
    // An empty description still takes its line, so the text starts with a newline.
    QTest::newRow("empty first description")
        << QList<QByteArrayList> {{"", "1", "a"}} << "\nZmiany w wersji 1\na";
    // The description is given as UTF-8 bytes and must come out as the same characters; the
    // changelog's tags and ampersand are kept literally.
    QTest::newRow("multi-line change log with markup")
        << QList<QByteArrayList> {{"Zaż\xc3\xb3\xc5\x82\xc4\x87", "2", "<b>one</b>\n- two & three"}}
        << QString::fromUtf8("Zażółć\nZmiany w wersji 2\n<b>one</b>\n- two & three");
}

void TestDialogs::changelogText()
{
    QFETCH(QList<QByteArrayList>, updates);
    QFETCH(QString, text);
    QVector<MivoUpdate> list;
    // Builds one MivoUpdate per row from component fields holding version and description and a
    // package holding the changelog, passing the running list size as the second argument of make.
    for (const QByteArrayList &u : updates) {
        ComponentDescriptor::Fields fields;
        fields.version = u.at(1);
        fields.description = u.at(0);
        UpdateDescriptor::Package package;
        package.changelog = u.at(2);
        list.append(MivoUpdate::make(UpdateDescriptor(fields, package), int(list.size()), {}));
    }
    // composeChangelog is static, so the text is checked without a dialog or an engine.
    QCOMPARE(MivoChangelogDialog::composeChangelog(list), text);
}

void TestDialogs::toggle_data()
{
    QTest::addColumn<bool>("polish");
    QTest::addColumn<QString>("show");
    QTest::addColumn<QString>("hide");
    QTest::newRow("english") << false << "Show changelog"
                             << "Hide changelog";
    QTest::newRow("polish") << true << QString::fromUtf8("Pokaż listę zmian")
                            << QString::fromUtf8("Ukryj listę zmian");
}

void TestDialogs::toggle()
{
    QFETCH(bool, polish);
    QFETCH(QString, show);
    QFETCH(QString, hide);
    QTranslator translator;
    // Only the Polish row installs a translator from the resources; the English row runs without
    // one and so sees the source texts.
    if (polish) {
        QVERIFY(translator.load(QStringLiteral(":/languages/mivo_pl_PL.qm")));
        QCoreApplication::installTranslator(&translator);
    }
    MivoTestHttpServer server;
    MivoUpdaterEngine engine(MivoTest::options());
    // One update named core is offered; its description, version and changelog come from
    // MivoTest::offerUpdates, as the details text checked below shows.
    QVERIFY(MivoTest::offerUpdates(engine, {{"core", server.url("/core.zip")}}));
    // The dialog is held through a QPointer because other tests see it deleted; constructing it
    // already shows the changelog window, which is why the window can be looked up by name at
    // once.
    QPointer<MivoChangelogDialog> dialog = new MivoChangelogDialog(&engine);
    QWidget *form = MivoTest::window(QStringLiteral("Updater_Changelog_MainWindow"));
    QVERIFY(form);
    auto *link = form->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_ViewChangelog"));
    auto *details = form->findChild<QPlainTextEdit *>(QStringLiteral("Updater_Changelog_Details"));
    QCOMPARE(link->text(), show);
    // The details start hidden, yet they already hold the composed text.
    QVERIFY(!details->isVisible());
    QCOMPARE(details->toPlainText(), QStringLiteral("core update\nZmiany w wersji 2.0\nfixes"));
    QCOMPARE(form->width(), 450);
    // The folded height is kept so the window can be required to grow when the details show and to
    // return to exactly this height when they hide, with the width held at 450 throughout.
    const int folded = form->height();

    link->click();
    QVERIFY(details->isVisible());
    QCOMPARE(link->text(), hide);
    QVERIFY(form->height() > folded);
    QCOMPARE(form->width(), 450);
    link->click();
    QVERIFY(!details->isVisible());
    QCOMPARE(link->text(), show);
    QCOMPARE(form->height(), folded);
    // Removing a translator that was never installed has no effect, so the English row passes
    // through here unchanged.
    QCoreApplication::removeTranslator(&translator);
}

void TestDialogs::downloadLaterEndsWithoutDownload_data()
{
    QTest::addColumn<bool>("titleBar");
    QTest::newRow("download later") << false;
    QTest::newRow("title-bar close") << true;
}

void TestDialogs::downloadLaterEndsWithoutDownload()
{
    QFETCH(bool, titleBar);
    MivoTestHttpServer server;
    MivoUpdaterEngine engine(MivoTest::options());
    QVERIFY(MivoTest::offerUpdates(engine, {{"core", server.url("/core.zip")}}));
    QPointer<MivoChangelogDialog> dialog = new MivoChangelogDialog(&engine);
    QWidget *form = MivoTest::window(QStringLiteral("Updater_Changelog_MainWindow"));
    // Both routes, the Download later button and a close from the title bar, must end the same
    // way.
    if (titleBar)
        form->close();
    else
        form->findChild<QPushButton *>(QStringLiteral("Updater_Changelog_DownloadLater"))->click();
    // QTRY_VERIFY spins the event loop until the QPointer turns null, that is, until the dialog
    // object has been deleted.
    QTRY_VERIFY(dialog.isNull());
    QCOMPARE(MivoTest::visibleWindows(), 0);
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Idle);
    // No request at all, not even a HEAD, shows that neither route started the download.
    QVERIFY(server.requests.isEmpty());
}

void TestDialogs::serve(MivoTestHttpServer &server, bool broken)
{
    QByteArray zip;
    // Builds a package of new.dll plus a core.xml manifest that adds it, writes it as a zip to the
    // scratch folder and serves those bytes at /core.zip. With broken set, the manifest names
    // package x instead of core, which makes the install of the offered core update fail and roll
    // back in wholeUpdate.
    const QString file = MivoTest::scratch() + QLatin1String("/served.zip");
    MivoTest::writeZip(file,
                       {{"new.dll", "new"},
                        {"core.xml",
                         "<update><package name='" + QByteArray(broken ? "x" : "core")
                             + "'/><file name='new.dll' action='add'/></update>"}});
    zip = MivoTest::readFile(file);
    server.setHandler(MivoTestHttpServer::files({{"/core.zip", zip}}));
}

void TestDialogs::offer(MivoUpdaterEngine &engine, MivoTestHttpServer &server)
{
    QVERIFY(MivoTest::offerUpdates(engine, {{"core", server.url("/core.zip")}}));
}

void TestDialogs::cancelEndsWithoutBox()
{
    MivoTestHttpServer server; // never answers, so the download is still running at Cancel
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, server);
    // Kept alive for the whole test so that the final check can see that no message box was asked
    // for.
    MivoTestMessages messages;
    QPointer<MivoChangelogDialog> changelog = new MivoChangelogDialog(&engine);
    MivoTest::child<QPushButton>(QStringLiteral("Updater_Changelog_MainWindow"),
                                 QStringLiteral("Updater_Changelog_DownloadNow"))
        ->click();
    QWidget *download = MivoTest::window(QStringLiteral("Updater_Download_MainWindow"));
    QVERIFY(download);
    // The window shows before any request goes out.
    QVERIFY(server.requests.isEmpty());
    QTRY_COMPARE(server.requests.size(), 1);
    // The changelog dialog must be deleted while the download is still running.
    QTRY_VERIFY(changelog.isNull());
    download->findChild<QPushButton *>(QStringLiteral("Updater_Download_Cancel"))->click();
    // Cancel acts at once: the engine is already Aborted when click returns, before any further
    // event is processed.
    QCOMPARE(engine.downloadPhase(), MivoPackageDownload::Aborted);
    QTRY_COMPARE(MivoTest::visibleWindows(), 0);
    QVERIFY(messages.boxes.isEmpty());
}

void TestDialogs::downloadErrorShowsBox()
{
    MivoTestHttpServer server;
    // HEAD succeeds, so sizing passes; only the GET fails with 404, so the error comes from the
    // transfer itself.
    server.setHandler([](const MivoTestHttpServer::Request &r, QTcpSocket *s) {
        s->write(MivoTestHttpServer::response(r, r.method == "HEAD" ? 200 : 404, "gone"));
    });
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, server);
    MivoTestMessages messages;
    bool windowGoneFirst = false;
    // The hook records whether the download window had already gone when the box was asked for;
    // the box must come after the window closes.
    messages.onBox = [&](const MivoMessageBox::Request &) {
        windowGoneFirst = !MivoTest::window(QStringLiteral("Updater_Download_MainWindow"));
    };
    // The download dialog is created directly, skipping the changelog step. It starts the download
    // by itself, and nothing here keeps a pointer to it.
    new MivoDownloadDialog(&engine);
    QTRY_COMPARE(messages.boxes.size(), 1);
    QVERIFY(windowGoneFirst);
    QCOMPARE(messages.boxes.at(0).title, QStringLiteral("Update"));
    QCOMPARE(messages.boxes.at(0).buttons, MivoMessageBox::Buttons(MivoMessageBox::Ok));
    QCOMPARE(messages.boxes.at(0).defaultButton, MivoMessageBox::NoButton);
    // The box text quotes the HTTP status, and no install window may open afterwards.
    QVERIFY(messages.boxes.at(0).text.contains(QLatin1String("404")));
    QTRY_COMPARE(MivoTest::visibleWindows(), 0);
    QVERIFY(!MivoTest::window(QStringLiteral("Updater_Install_MainWindow")));
}

void TestDialogs::wholeUpdate_data()
{
    QTest::addColumn<bool>("broken");
    // No application-data folder and no temporary folder before the update.
    QTest::addColumn<bool>("firstTime");
    QTest::newRow("success") << false << false;
    QTest::newRow("failed install") << true << false;
    QTest::newRow("first run on the machine") << false << true;
    QTest::newRow("first run on the machine, failed install") << true << true;
}

void TestDialogs::wholeUpdate()
{
    QFETCH(bool, broken);
    QFETCH(bool, firstTime);
    // On a first run the machine is left as MivoTest::neverRunMachine sets it; otherwise an
    // old.dll goes into the plugin folder so that a rollback can be seen to leave it untouched.
    if (firstTime)
        MivoTest::neverRunMachine();
    else
        MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/old.dll"), "old");
    MivoTestHttpServer server;
    serve(server, broken);
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, server);
    MivoTestMessages messages;
    QStringList labels;
    // Each installFile emission appends two entries: the install label's text before it changes,
    // then the file name. The list therefore runs text, name, text, name: index 0 is the starting
    // text, index 1 is core, and for a broken package index 3, the second emission's name, is
    // Rollback update.
    connect(&engine, &MivoUpdaterEngine::installFile, this, [&](const QString &name) {
        // Runs before the label takes the new text.
        labels << MivoTest::child<QLabel>(QStringLiteral("Updater_Install_MainWindow"),
                                          QStringLiteral("Updater_Install_ProgressText"))
                      ->text()
               << name;
    });
    new MivoDownloadDialog(&engine);
    QTRY_VERIFY(MivoTest::window(QStringLiteral("Updater_Summary_MainWindow")));
    // The summary is the only window left; the download and install windows have closed by then.
    QCOMPARE(MivoTest::visibleWindows(), 1);
    QCOMPARE(labels.value(0), QStringLiteral("Installing..."));
    QCOMPARE(labels.value(1), QStringLiteral("core"));
    auto text = [](const char *name) {
        return MivoTest::child<QLabel>(QStringLiteral("Updater_Summary_MainWindow"),
                                       QLatin1String(name))
            ->text();
    };
    const QString details
        = MivoTest::child<QPlainTextEdit>(QStringLiteral("Updater_Summary_MainWindow"),
                                          QStringLiteral("Updater_Summary_Details"))
              ->toPlainText();
    if (broken) {
        QCOMPARE(labels.value(3), QStringLiteral("Rollback update"));
        QCOMPARE(text("Updater_Summary_Status"), QStringLiteral("Installation failed"));
        QCOMPARE(
            text("Updater_Summary_Instruction"),
            QStringLiteral("Please reinstall application with package from official web page"));
        QCOMPARE(details, QStringLiteral("An error occured while installing updates"));
        // A rollback restores the plugin folder exactly: nothing at all on a first run, otherwise
        // only old.dll with its old content, and never new.dll.
        const QMap<QString, QByteArray> before = firstTime
            ? QMap<QString, QByteArray>()
            : QMap<QString, QByteArray> {{"old.dll", "old"}};
        QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()), before);
        // On a first run, a failed install must not even leave the application-data folder behind.
        if (firstTime)
            QVERIFY(!QFileInfo::exists(MivoTest::scratch() + QLatin1String("/appdata")));
    } else {
        QCOMPARE(text("Updater_Summary_Status"), QStringLiteral("Installation complete"));
        // The details name each package and list the files it installed, indented below it.
        QCOMPARE(details, QStringLiteral("Installing package core:\n - new.dll\n\n"));
        QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/new.dll")),
                 QByteArray("new"));
    }
}

void TestDialogs::closeRestartsMessenger()
{
    MivoTestHttpServer server;
    serve(server, false);
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, server);
    MivoTestMessages messages;
    QList<QStringList> started;
    // Swaps the platform's detached-process starter for one that only records the program and
    // arguments and reports success, so Restart launches nothing; the previous starter is put back
    // right after the click.
    const auto previous = MivoPlatform::setDetachedStarter(
        [&](const QString &program, const QStringList &arguments) {
            started.append(QStringList {program} + arguments);
            return true;
        });
    new MivoDownloadDialog(&engine);
    QTRY_VERIFY(MivoTest::window(QStringLiteral("Updater_Summary_MainWindow")));
    MivoTest::child<QAbstractButton>(QStringLiteral("Updater_Summary_MainWindow"),
                                     QStringLiteral("Updater_Summary_Restart"))
        ->click();
    MivoPlatform::setDetachedStarter(previous);
    // The messenger of the installation named by -root, not one beside the updater's copy.
    QCOMPARE(started,
             QList<QStringList> {{MivoTest::root() + QLatin1Char('/')
                                  + MivoPlatform::executableName(QStringLiteral("mivo7"))}});
}

void TestDialogs::viewDetailsToggles()
{
    MivoTestHttpServer server;
    serve(server, false);
    MivoUpdaterEngine engine(MivoTest::options());
    offer(engine, server);
    MivoTestMessages messages;
    new MivoDownloadDialog(&engine);
    QTRY_VERIFY(MivoTest::window(QStringLiteral("Updater_Summary_MainWindow")));
    auto *details = MivoTest::child<QPlainTextEdit>(QStringLiteral("Updater_Summary_MainWindow"),
                                                    QStringLiteral("Updater_Summary_Details"));
    auto *view = MivoTest::child<QPushButton>(QStringLiteral("Updater_Summary_MainWindow"),
                                              QStringLiteral("Updater_Summary_ViewDetails"));
    // On the summary the details start shown, unlike in the changelog dialog; each click of View
    // details flips them.
    QVERIFY(details->isVisible());
    view->click();
    QVERIFY(!details->isVisible());
    view->click();
    QVERIFY(details->isVisible());
}

void TestDialogs::recoveryShowsWindow_data()
{
    QTest::addColumn<bool>("unattended");
    QTest::newRow("someone watches") << false;
    QTest::newRow("unattended") << true;
}

void TestDialogs::recoveryShowsWindow()
{
    // A run cut off while it put its files in place: planned and carried out, never committed.
    QFETCH(bool, unattended);
    const QString root = MivoTest::pluginRoot();
    // Files sets how many entries the interrupted run plans; the loop spreads them over seven
    // folders d0 to d6, so i = 9 goes to d2/f9.dll.
    constexpr int Files = 300;
    {
        // The transaction lives only in this block and is destroyed at its closing brace. The plan
        // it wrote is what MivoStartup::recoverInterrupted must find and undo later.
        MivoInstallTransaction run;
        const QString staging = run.stagingFolder(root, true, 0);
        QVERIFY2(!staging.isEmpty(), qPrintable(run.errorString()));
        for (int i = 0; i < Files; ++i) {
            const QString name = QStringLiteral("d%1/f%2.dll").arg(i % 7).arg(i);
            // Every file exists in the plugin folder as old and in staging as new, so after apply
            // the new bytes sit in place and the recovery must bring old back.
            MivoTest::writeFile(root + QLatin1Char('/') + name, "old");
            MivoTest::writeFile(staging + name, "new");
            QVERIFY2(run.plan(0, root, MivoInstallTransaction::Add, name),
                     qPrintable(run.errorString()));
        }
        QVERIFY(run.writePlan());
        QVERIFY(run.apply());
    }
    const QMap<QString, QByteArray> placed = MivoTest::snapshot(root);
    // d0/f0.dll is the probe: new after the apply, and old again after the recovery.
    QCOMPARE(placed.value(QStringLiteral("d0/f0.dll")), QByteArray("new"));

    // What the window showed each time the core told how far the undo had come.
    struct Watcher : QObject
    {
        QStringList texts;
        QList<int> values;
        // The filter sits on the whole application, so every Paint or Show event of any object
        // triggers a look at the Updater_Restore window. Each look records its label text and bar
        // value, which yields samples of what the window showed during the recovery.
        bool eventFilter(QObject *object, QEvent *event) override
        {
            if (event->type() == QEvent::Paint || event->type() == QEvent::Show) {
                if (QWidget *w = MivoTest::window(QStringLiteral("Updater_Restore"))) {
                    if (auto *label
                        = w->findChild<QLabel *>(QStringLiteral("Updater_Restore_Text")))
                        texts.append(label->text());
                    if (auto *bar
                        = w->findChild<QProgressBar *>(QStringLiteral("Updater_Restore_Progress")))
                        values.append(bar->value());
                }
            }
            // The event is always passed on, so the filter only observes and painting goes ahead.
            return QObject::eventFilter(object, event);
        }
    } watcher;
    qApp->installEventFilter(&watcher);
    // The variable is set only for the unattended row and cleared right after the recovery,
    // together with the filter, so later tests see neither.
    if (unattended)
        qputenv("MIVO_UPDATER_UNATTENDED", "1");
    MivoTestMessages messages;
    // Starts true so that a missing box also fails below; the hook sets it to whether the restore
    // window still existed when the box was asked for.
    bool windowAtBox = true;
    messages.onBox = [&windowAtBox](const MivoMessageBox::Request &) {
        windowAtBox = MivoTest::window(QStringLiteral("Updater_Restore")) != nullptr;
    };
    // The recovery runs within this call; the window's updates reach the filter through events
    // processed while it runs.
    const bool restored = MivoStartup::recoverInterrupted(MivoTest::root(), MivoTest::tempDir());
    qunsetenv("MIVO_UPDATER_UNATTENDED");
    qApp->removeEventFilter(&watcher);

    QVERIFY(restored);
    QCOMPARE(MivoTest::snapshot(root).value(QStringLiteral("d0/f0.dll")), QByteArray("old"));
    QCOMPARE(MivoTest::visibleWindows(), 0);
    if (unattended) {
        // The message goes to standard error as before, and nothing else appears.
        QVERIFY(watcher.texts.isEmpty());
        return;
    }
    // The message comes as before, once the window has gone.
    QCOMPARE(messages.texts(),
             QStringList {"The previous update was interrupted; the installation was restored."});
    QVERIFY(!windowAtBox);
    QVERIFY(!watcher.texts.isEmpty());
    QCOMPARE(watcher.texts.first(), QStringLiteral("Restoring the previous installation…"));
    // The bar moved while the files went back.
    QVERIFY2(watcher.values.size() > 1 && watcher.values.last() > watcher.values.first(),
             qPrintable(QString::number(watcher.values.size())));
}

MIVO_TEST_GUI_MAIN(TestDialogs)
#include "tst_dialogs.moc"
