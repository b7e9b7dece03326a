// Installs one package with the updater's installer and prints the seconds it took.
// Usage: bench_install PACKAGE.zip PLUGIN_ROOT_PARENT TEMP_DIR [VERSION [BASE]]
// The package is installed as the plug-in "pkg" into PLUGIN_ROOT_PARENT/MivoNet/plugins, as
// version 2 (or VERSION), a full package (or one built on BASE).
#include "MivoInstallTransaction.h"
#include "MivoPackageInstaller.h"
#include "MivoPlatform.h"
#include "MivoUpdate.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: %s PACKAGE.zip APPDATA TEMP_DIR [VERSION [BASE]]\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    qputenv("APPDATA", argv[2]);
    const QString temp = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/');
    UpdateDescriptor::Package package;
    // The manifest is named after the package: pkg.xml in make_packages.py's packages, after the
    // file in those of "mivo-package release" (which the benchmarks give a VERSION).
    package.link = "http://bench.invalid/"
        + (argc > 4 ? QFileInfo(QString::fromLocal8Bit(argv[1])).fileName().toUtf8()
                    : QByteArray("pkg.zip"));
    package.base = argc > 5 ? QByteArray(argv[5]) : QByteArray();
    const QByteArray version = argc > 4 ? QByteArray(argv[4]) : QByteArray("2");
    const MivoUpdate update = MivoUpdate::make(
        UpdateDescriptor({"mivo", "pkg", "plugin", version, {}, {}, {}, {}, {}}, package), 0, temp);
    const QString archive = update.packageFile;
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QFile::remove(archive);
    if (!MivoPlatform::linkFile(QString::fromLocal8Bit(argv[1]), archive)
        && !QFile::copy(QString::fromLocal8Bit(argv[1]), archive))
        return 1;

    QElapsedTimer timer;
    timer.start();
    const MivoInstallContext context {
        QString(), QString::fromLocal8Bit(argv[2]) + QLatin1String("/MivoNet/plugins"), temp};
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(update, context, transaction);
    // As the install run does it: extract and plan, write the plan, carry it out, commit (which
    // makes the installation durable and drops the backups).
    const bool ok = installer.install() && transaction.writePlan() && transaction.apply()
        && transaction.commit();
    MivoPackageInstaller::clearDirectoryTree(temp);
    std::printf("%.3f %d\n", timer.nsecsElapsed() / 1e9, int(installer.fileList().size()));
    return ok ? 0 : 1;
}
