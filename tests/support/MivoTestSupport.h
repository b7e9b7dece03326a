#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtTest/QtTest>

// Every test program runs in a scratch folder of its own: TMPDIR points into it, and the
// application is started with "-root" naming an installation folder inside it, as the updater
// copy would be.
namespace MivoTest {

QString scratch();
QString root();
// The updater's temporary folder for this test program (ends with "/").
QString tempDir();
// The plug-in folder under the application-data folder the tests use.
QString pluginRoot();
// Points APPDATA into the scratch folder and starts with an empty plug-in folder and an empty
// temporary folder.
void freshPluginsAndTemp();

int runTests(QObject *testObject, int argc, char **argv, bool widgets);

// Puts a stand-in messenger into folder: it prints the bytes of query.out beside it, and
// records its arguments and its parent's command line in started.log.
void writeFakeMessenger(const QString &folder, const QByteArray &output);

void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Every file below folder with its content, keyed by relative path.
QMap<QString, QByteArray> snapshot(const QString &folder);

// Everything below folder, keyed by relative path: folders ("dir 755"), symbolic links
// ("link -> target") and files ("file 644 " + content).
QMap<QString, QByteArray> tree(const QString &folder);

// Sets or clears the immutable flag of a file (root only, on file systems that have it).
bool setImmutable(const QString &path, bool on);

struct ZipEntry
{
    QByteArray name;
    QByteArray data;
    bool encrypted = false;
    bool stored = false;
    uint unixMode = 0; // recorded in the entry when not 0
};
// Writes a ZIP archive with minizip's own writer.
void writeZip(const QString &path, const QList<ZipEntry> &entries);
// A ZIP archive of stored entries whose central directory lists every name of names, all
// pointing at the data of the first: entries that overlap.
QByteArray overlappingZip(const QList<QByteArray> &names, const QByteArray &data);

} // namespace MivoTest

#define MIVO_TEST_MAIN(TestObject)                                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestObject tc;                                                                             \
        return MivoTest::runTests(&tc, argc, argv, false);                                         \
    }

#define MIVO_TEST_GUI_MAIN(TestObject)                                                             \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        TestObject tc;                                                                             \
        return MivoTest::runTests(&tc, argc, argv, true);                                          \
    }
