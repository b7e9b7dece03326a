// Installs one package with the updater's installer and prints the seconds it took.
// Usage: bench_install PACKAGE.zip PLUGIN_ROOT_PARENT TEMP_DIR
// The package is installed as the plug-in "pkg" into PLUGIN_ROOT_PARENT/MivoNet/plugins.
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PACKAGE.zip APPDATA TEMP_DIR\n", argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    qputenv("APPDATA", argv[2]);
    const QString temp = QString::fromLocal8Bit(argv[3]) + QLatin1Char('/');
    UpdateDescriptor::Package package;
    package.link = "http://bench.invalid/pkg.zip";
    const MivoUpdate update = MivoUpdate::make(
        UpdateDescriptor({"mivo", "pkg", "plugin", "2", {}, {}, {}, {}, {}}, package), 0, temp);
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
