#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
#include "MivoTestEngine.h"
#include "MivoTestMessages.h"
#include "MivoTestSupport.h"
#include "MivoUpdaterEngine.h"

using Entries = QList<MivoTest::ZipEntry>;

class TestInstallRun : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void twoPackages();
    void secondOfThreeFails();
    void createErrorJoinsWarning();
    void retryStartsUpdaterAgain_data();
    void retryStartsUpdaterAgain();
    void failedRollbackIsReported();
    void emptyList();

private:
    void offer(MivoUpdaterEngine &engine, const QList<QPair<QByteArray, Entries>> &packages);
};

namespace {
QByteArray manifestFor(const QByteArray &name, const QByteArray &files)
{
    return "<update><package project='mivo' name='" + name + "' type='plugin'/>" + files
        + "</update>";
}

struct RunSpies
{
    explicit RunSpies(MivoUpdaterEngine &engine)
        : file(&engine, &MivoUpdaterEngine::installFile)
        , progress(&engine, &MivoUpdaterEngine::installProgress)
        , finished(&engine, &MivoUpdaterEngine::installFinished)
        , error(&engine, &MivoUpdaterEngine::error)
    {
        QObject::connect(&engine, &MivoUpdaterEngine::installProgress, &engine,
                         [this](int v) { order << QStringLiteral("progress %1").arg(v); });
        QObject::connect(&engine, &MivoUpdaterEngine::installFinished, &engine,
                         [this] { order << QStringLiteral("finished"); });
    }
    QStringList files() const
    {
        QStringList r;
        for (const auto &a : file)
            r << a.at(0).toString();
        return r;
    }
    QList<int> values() const
    {
        QList<int> r;
        for (const auto &a : progress)
            r << a.at(0).toInt();
        return r;
    }
    QSignalSpy file, progress, finished, error;
    QStringList order;
};
} // namespace

void TestInstallRun::init()
{
    MivoTest::freshPluginsAndTemp();
}

void TestInstallRun::offer(MivoUpdaterEngine &engine,
                           const QList<QPair<QByteArray, Entries>> &packages)
{
    QList<MivoTest::Offer> offers;
    for (const auto &package : packages)
        offers.append({package.first, "http://host.invalid/" + package.first + ".zip"});
    QVERIFY(MivoTest::offerUpdates(engine, offers));
    // The packages lie where the download leaves them.
    for (int i = 0; i < packages.size(); ++i)
        MivoTest::writeZip(engine.packageFile(i), packages.at(i).second);
}

void TestInstallRun::twoPackages()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/one/a.dll"), "old");
    MivoUpdaterEngine engine;
    offer(engine,
          {{"one",
            {{"one/b.dll", "b"},
             {"one/a.dll", "a"},
             {"one.xml",
              manifestFor("one",
                          "<file path='one' name='a.dll' action='add'/>"
                          "<file path='one' name='b.dll' action='add'/>")}}},
           {"two", {{"two.xml", manifestFor("two", "")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    engine.installUpdates();

    QCOMPARE(spies.files(), QStringList({"one", "two"}));
    QCOMPARE(spies.values(), QList<int>({50, 100}));
    QCOMPARE(spies.order.last(), QStringLiteral("finished"));
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.error.size(), 0);
    QVERIFY(engine.isInstalled());
    QCOMPARE(engine.reportText(),
             QStringLiteral("Installing package one:\n - one/a.dll\n - one/b.dll\n\n"
                            "Installing package two:\n\n\n"));
    QVERIFY(messages.boxes.isEmpty());
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/one/a.dll")),
             QByteArray("a"));
    QCOMPARE(MivoTest::readFile(MivoTest::pluginRoot() + QLatin1String("/one/b.dll")),
             QByteArray("b"));
    // The temporary folder is emptied of files; the updater's own copy would stay.
    QVERIFY(MivoTest::snapshot(MivoTest::tempDir()).isEmpty());
}

void TestInstallRun::secondOfThreeFails()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll"), "original a");
    MivoUpdaterEngine engine;
    offer(engine,
          {{"p1",
            {{"a.dll", "new a"},
             {"n.dll", "new n"},
             {"p1.xml",
              manifestFor("p1",
                          "<file name='a.dll' action='add'/>"
                          "<file name='n.dll' action='add'/>")}}},
           {"p2", {{"p2.xml", manifestFor("other", "")}}},
           {"p3", {{"p3.xml", manifestFor("p3", "")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    messages.queueAnswer(MivoMessageBox::Ok); // "Wrong name!"
    messages.queueAnswer(MivoMessageBox::Abort);
    engine.installUpdates();

    QCOMPARE(messages.texts(), QStringList({"Wrong name!", "Failed installing package p2"}));
    const MivoMessageBox::Request warning = messages.boxes.at(1);
    QCOMPARE(warning.icon, MivoMessageBox::Warning);
    QCOMPARE(warning.title, QStringLiteral("Update"));
    QCOMPARE(warning.buttons, MivoMessageBox::Abort | MivoMessageBox::Retry);
    QCOMPARE(warning.defaultButton, MivoMessageBox::Retry);
    QCOMPARE(spies.files(), QStringList({"p1", "p2", "Rollback update"}));
    QCOMPARE(spies.values(), QList<int>({33, 0, 33, 66, 100}));
    QCOMPARE(spies.finished.size(), 1);
    QCOMPARE(spies.order.last(), QStringLiteral("finished"));
    QCOMPARE(engine.reportText(), QStringLiteral("An error occured while installing updates"));
    QVERIFY(!engine.isInstalled());
    // The first package is undone and the third never opened.
    QCOMPARE(MivoTest::snapshot(MivoTest::pluginRoot()),
             (QMap<QString, QByteArray> {{"a.dll", "original a"}}));
    QVERIFY(!QFileInfo::exists(MivoPackagePaths::workDirectory(MivoTest::tempDir(), 2)));
}

void TestInstallRun::createErrorJoinsWarning()
{
    MivoUpdaterEngine engine;
    // "x" is a file, so nothing can be created below it.
    offer(engine,
          {{"p1", {{"x", "file"}, {"x/y", "below a file"}, {"p1.xml", manifestFor("p1", "")}}}});
    MivoTestMessages messages;
    engine.installUpdates();
    QCOMPARE(messages.boxes.size(), 2);
    QVERIFY2(messages.boxes.at(0).text.startsWith(QLatin1String("Cannot create file x/y (")),
             qPrintable(messages.boxes.at(0).text));
    const QString error = messages.boxes.at(0).text.mid(24).chopped(1);
    QCOMPARE(messages.boxes.at(1).text, QStringLiteral("Failed installing package p1\n") + error);
}

void TestInstallRun::retryStartsUpdaterAgain_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("starts");
    QTest::newRow("retry") << int(MivoMessageBox::Retry) << true;
    QTest::newRow("abort") << int(MivoMessageBox::Abort) << false;
    QTest::newRow("closed") << int(MivoMessageBox::NoButton) << false;
}

void TestInstallRun::retryStartsUpdaterAgain()
{
    QFETCH(int, answer);
    QFETCH(bool, starts);
    QList<QStringList> started;
    const auto previous = MivoPlatform::setDetachedStarter(
        [&](const QString &program, const QStringList &arguments) {
            started.append(QStringList {program} + arguments);
            return true;
        });
    MivoUpdaterEngine engine;
    offer(engine, {{"p1", {{"p1.xml", manifestFor("wrong", "")}}}});
    MivoTestMessages messages;
    messages.queueAnswer(MivoMessageBox::Ok);
    messages.queueAnswer(MivoMessageBox::Button(answer));
    engine.installUpdates();
    MivoPlatform::setDetachedStarter(previous);
    // The packages stay for the run that Retry starts, and only for it.
    QCOMPARE(QFile::exists(engine.packageFile(0)), starts);
    QVERIFY(!QFileInfo::exists(MivoPackagePaths::workDirectory(MivoTest::tempDir(), 0))
            || QDir(MivoPackagePaths::workDirectory(MivoTest::tempDir(), 0)).isEmpty());
    if (starts)
        QCOMPARE(started,
                 QList<QStringList>(
                     {{QCoreApplication::applicationFilePath(), "-root", MivoTest::root()}}));
    else
        QVERIFY(started.isEmpty());
}

void TestInstallRun::failedRollbackIsReported()
{
    MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll"), "original a");
    MivoUpdaterEngine engine;
    offer(engine,
          {{"p1", {{"p1.xml", manifestFor("p1", "<file name='a.dll' action='remove'/>")}}},
           {"p2", {{"p2.xml", manifestFor("wrong", "")}}}});
    RunSpies spies(engine);
    MivoTestMessages messages;
    messages.onBox = [this](const MivoMessageBox::Request &request) {
        // While the user reads the warning, something puts a folder where a.dll was.
        if (request.icon == MivoMessageBox::Warning)
            MivoTest::writeFile(MivoTest::pluginRoot() + QLatin1String("/a.dll/inside"),
                                "blocking");
    };
    engine.installUpdates();
    QCOMPARE(messages.texts(),
             QStringList({"Wrong name!", "Failed installing package p2",
                          "An error occured while rolling back update progress. Software may not "
                          "work properly. Try reinstalling whole application"}));
    QCOMPARE(messages.boxes.last().icon, MivoMessageBox::Critical);
    QCOMPARE(spies.values(), QList<int>({50, 0, 50, 100}));
    QCOMPARE(spies.finished.size(), 1);
    QVERIFY(!engine.isInstalled());
}

void TestInstallRun::emptyList()
{
    MivoUpdaterEngine engine;
    QVERIFY(MivoTest::offerUpdates(engine, {}));
    RunSpies spies(engine);
    engine.installUpdates();
    QVERIFY(engine.isInstalled());
    QCOMPARE(spies.finished.size(), 1);
    QVERIFY(spies.progress.isEmpty());
    QVERIFY(engine.reportText().isEmpty());
}

MIVO_TEST_MAIN(TestInstallRun)
#include "tst_installrun.moc"
