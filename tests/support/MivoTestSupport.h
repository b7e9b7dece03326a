#pragma once

#include "MivoOptions.h"
#include "MivoTestPlatform.h"
#include "UpdateDescriptor.h"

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
// A machine on which neither the messenger nor the updater ever ran: APPDATA names a folder
// that does not exist (no settings, no plug-in folder) and there is no private temporary folder.
void neverRunMachine();

int runTests(QObject *testObject, int argc, char **argv, bool widgets);

// What the updater copy is started with in these tests: "-u -root " + root().
MivoOptions options();

// An update of the messenger's project for tests that build their own: the fields not given
// are empty.
UpdateDescriptor update(const QByteArray &name, const QByteArray &type, const QByteArray &version,
                        const QByteArray &link, const UpdateDescriptor::Package &package = {});

// Puts a stand-in messenger into folder: it prints the bytes of query.out beside it, and
// records its arguments and its parent's command line in started.log.
void writeFakeMessenger(const QString &folder, const QByteArray &output);
// What tree() gives for a file or folder of the Unix mode given: where the file system keeps
// nothing but "read-only" (Windows), the mode the platform layer reports for it.
QByteArray fileEntry(uint mode, const QByteArray &content);
QByteArray folderEntry(uint mode);
// Puts the updater under test (MIVO_UPDATER_BINARY) into folder with the files it runs with (on
// Windows the Qt and runtime libraries beside it, as they lie beside the messenger), and returns
// the program's path there.
QString installUpdater(const QString &folder);
// Takes what installUpdater() put into folder out of a tree() of it, given the folder's prefix
// in that tree ("install/").
void forgetUpdater(QMap<QString, QByteArray> *tree, const QString &prefix);
// A stand-in messenger that prints line again and again until it is stopped.
void writeEndlessMessenger(const QString &folder, const QByteArray &line);

void writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);
// Every file below folder with its content, keyed by relative path.
QMap<QString, QByteArray> snapshot(const QString &folder);

// Everything below folder, keyed by relative path: folders ("dir 755"), symbolic links
// ("link -> target") and files ("file 644 " + content).
QMap<QString, QByteArray> tree(const QString &folder);

// A library of about 48 KiB that deflate cannot shrink, the same for every tag but for the tag
// itself, written at its start and in its middle: a release's change to a library, which a patch
// against another release carries in a few bytes.
QByteArray libraryBytes(const char *tag);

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
// A ZIP archive of stored entries, one for each of names, each of which holds the next one
// whole, header and all, in its data: entries that overlap, each sound on its own.
QByteArray overlappingZip(const QList<QByteArray> &names, const QByteArray &data);

// One entry of an archive that the test writes byte by byte, in whichever of the standard forms
// it asks for, and with the faults it asks for.
struct RawZipEntry
{
    RawZipEntry(const QByteArray &name = QByteArray(), const QByteArray &data = QByteArray(),
                quint16 method = 8)
        : name(name)
        , data(data)
        , method(method)
    { }
    QByteArray name;
    QByteArray data;
    // 8 is deflated here; any other method keeps data as it is.
    quint16 method;
    // General-purpose bits; bit 3 (8) puts the CRC and sizes into a descriptor after the data.
    quint16 flags = 0;
    bool descriptorSignature = true;
    // Sizes and offset only in the ZIP64 extra fields (and the archive ends with ZIP64 records).
    bool zip64 = false;
    // With zip64: the central directory escapes only the uncompressed size, as Info-ZIP does.
    bool zip64SizeOnly = false;
    // "Version made by": the host system (3 Unix, 19 macOS, 0 DOS, 10 NTFS).
    quint8 host = 3;
    // Extra fields of the central directory record, after any ZIP64 field.
    QByteArray centralExtra;

    // Faults.
    QByteArray localName; // the local header names this instead
    quint32 crcXor = 0; // applied to the CRC-32 wherever it is written
    quint32 localCrcXor = 0;
    quint32 descriptorCrcXor = 0;
    qint64 keepBytes = -1; // the written data cut to this many bytes, and declared so
    qint64 declaredSize = -1; // the size both headers give instead of the data's
    QByteArray trailing; // after the compressed stream, inside the size declared for it
};
struct RawZipLayout
{
    QByteArray prefix; // a self-extractor's program before the archive
    bool offsetsIncludePrefix = false;
    QByteArray comment;
};
QByteArray rawZip(const QList<RawZipEntry> &entries, const RawZipLayout &layout = {});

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
