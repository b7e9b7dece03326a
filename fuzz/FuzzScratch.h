/*
 * Builds a throwaway folder tree for the fuzz targets and checks that one install-and-rollback
 * cycle changes only what it may. The constructor creates the Qt application, makes every message
 * box answer Ok, creates a unique folder, points APPDATA into it, writes the seed files and
 * records all their bytes as pristine. installAndCheck runs the installer against root and temp,
 * compares a fresh snapshot with pristine, rolls back, and then rewrites root from pristine so the
 * next input starts from the same state. All checks compare paths as plain string prefixes, so
 * root, temp and the run folder must keep the form built here.
 */
#pragma once

#include "MivoInstallTransaction.h"
#include "MivoMessageBox.h"
#include "MivoPackageInstaller.h"
#include "MivoPackagePaths.h"
#include "MivoUpdate.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>

#include <cstdio>
#include <cstdlib>

// A scratch world for the installer: an installation of plug-ins, a folder beside it whose name
// starts like the installation's, a file above it, and the updater's temporary folder.
class FuzzScratch
{
public:
    FuzzScratch()
    {
        // argc and argv are static because QCoreApplication keeps referring to them for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "fuzz";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        // Every dialog the installer raises returns Ok at once, so no input can stop the run
        // waiting on a question.
        MivoMessageBox::setPresenter(
            [](const MivoMessageBox::Request &) { return MivoMessageBox::Ok; });
        // FUZZ_SCRATCH picks the parent folder; without it /dev/shm is used where it exists, else
        // /tmp.
        QByteArray base = qgetenv("FUZZ_SCRATCH");
        if (base.isEmpty())
            base = QFile::exists(QStringLiteral("/dev/shm")) ? "/dev/shm" : "/tmp";
        base += "/mivo-fuzz-XXXXXX";
        // mkdtemp rewrites the six X characters inside base's own buffer, so afterwards base holds
        // the created path; any failure ends the run.
        if (!mkdtemp(base.data()))
            std::abort();
        scratch = QString::fromLocal8Bit(base);
        // Anything in this process that reads APPDATA now sees a folder inside scratch.
        qputenv("APPDATA", base + "/appdata");
        root = scratch + QLatin1String("/appdata/MivoNet/plugins");
        // The trailing slash makes the startsWith test in installAndCheck match only paths inside
        // temp, not a sibling such as "tupdates2".
        temp = scratch + QLatin1String("/tmp/tupdates/");
        write(root + QLatin1String("/a.dll"), "installed a");
        write(root + QLatin1String("/sub/b.dll"), "installed b");
        // root followed by "-x" shares root's text as a prefix, which is why the checks test
        // against root plus '/'; this file must never change.
        write(root + QLatin1String("-x/x.dll"), "sibling");
        // outside.txt sits in root's parent, outside every folder the check lets change.
        write(scratch + QLatin1String("/appdata/MivoNet/outside.txt"), "outside");
        // Every file under scratch, keyed by the path the iterator returns.
        pristine = snapshot(scratch);
    }

    static void write(const QString &path, const QByteArray &data)
    {
        // Missing parent folders are created first; a file that cannot be opened ends the run.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        f.write(data);
    }

    static QMap<QString, QByteArray> snapshot(const QString &folder)
    {
        QMap<QString, QByteArray> files;
        // Hidden and system files are included so none escapes the comparison; only files are
        // recorded, not folders.
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            files.insert(path, f.readAll());
        }
        return files;
    }

    // Installs the package now at the download place, then checks what matters: nothing outside
    // the temporary folder, the run folder and the installation changed, and the rollback brings
    // the installation back byte for byte.
    void installAndCheck()
    {
        UpdateDescriptor::Package package;
        package.link = "http://fuzz.invalid/pkg.zip";
        const MivoUpdate update = MivoUpdate::make(
            UpdateDescriptor({"mivo", "pkg", "plugin", "2", {}, {}, {}, {}, {}}, package), 0, temp);
        MivoInstallTransaction transaction;
        MivoPackageInstaller installer(update, {QString(), root, temp}, transaction);
        // Caps extraction at 4 * 1024 * 1024 = 4194304 bytes.
        installer.setMaxExtractedSize(4 * 1024 * 1024);
        // However far it got, the rollback below must bring the installation back.
        [[maybe_unused]] const bool carriedOut
            = installer.install() && transaction.writePlan() && transaction.apply();

        const QString runFolder = MivoInstallTransaction::runFolderFor(root, true);
        const QMap<QString, QByteArray> now = snapshot(scratch);
        for (auto it = now.begin(); it != now.end(); ++it) {
            // Files inside temp, inside root or under the run folder may change; every other file
            // must exist in pristine with the same bytes.
            if (it.key().startsWith(temp) || it.key().startsWith(root + QLatin1Char('/'))
                || it.key().startsWith(runFolder))
                continue;
            if (pristine.value(it.key()) != it.value() || !pristine.contains(it.key())) {
                std::fprintf(stderr, "written outside: %s\n", qPrintable(it.key()));
                std::abort();
            }
        }
        // Before rollback, only files under root may have disappeared.
        for (auto it = pristine.begin(); it != pristine.end(); ++it)
            if (!now.contains(it.key()) && !it.key().startsWith(root + QLatin1Char('/'))) {
                std::fprintf(stderr, "removed outside: %s\n", qPrintable(it.key()));
                std::abort();
            }

        QStringList notRestored;
        // The list of files not restored goes unread here; only the bytes on disk after
        // finishRollback decide the result.
        installer.rollback(&notRestored);
        transaction.finishRollback();
        // After rollback, root must hold exactly pristine's root entries: the same paths, the same
        // bytes, nothing extra.
        const QMap<QString, QByteArray> after = snapshot(root);
        QMap<QString, QByteArray> expected;
        for (auto it = pristine.begin(); it != pristine.end(); ++it)
            if (it.key().startsWith(root + QLatin1Char('/')))
                expected.insert(it.key(), it.value());
        if (after != expected) {
            std::fprintf(stderr, "rollback did not restore the installation\n");
            for (auto it = after.begin(); it != after.end(); ++it)
                if (expected.value(it.key()) != it.value())
                    std::fprintf(stderr, "  differs: %s\n", qPrintable(it.key()));
            std::abort();
        }
        if (QFileInfo::exists(runFolder)) {
            std::fprintf(stderr, "run folder left behind\n");
            std::abort();
        }
        // Clearing temp and root and rewriting the expected files puts each input back on the
        // pristine installation.
        QDir(temp).removeRecursively();
        QDir(root).removeRecursively();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            write(it.key(), it.value());
    }

    QString packageFile() const
    {
        return MivoPackagePaths::localPackageFile(temp, "http://fuzz.invalid/pkg.zip", 0, nullptr);
    }

    QCoreApplication *app;
    QString scratch, root, temp;
    QMap<QString, QByteArray> pristine;
};
