// Installs one package with the updater's installer and prints the seconds it took.
// Usage: bench_install PACKAGE.zip PLUGIN_ROOT_PARENT TEMP_DIR
// The package is installed as the plug-in "pkg" into PLUGIN_ROOT_PARENT/MivoNet/plugins.
#include "MivoPackageInstaller.h"
#include "MivoPackagePaths.h"
#include "MivoPlatform.h"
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
    const UpdateDescriptor descriptor("mivo", "pkg", "plugin", "2", "", "", "", "", "", "",
                                      "http://bench.invalid/pkg.zip", false, 0);
    const QString archive = MivoPackagePaths::localPackageFile(temp, descriptor.link(), 0, nullptr);
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QFile::remove(archive);
    if (!MivoPlatform::linkFile(QString::fromLocal8Bit(argv[1]), archive)
        && !QFile::copy(QString::fromLocal8Bit(argv[1]), archive))
        return 1;

    QElapsedTimer timer;
    timer.start();
    MivoPackageInstaller installer(descriptor, 0, temp);
    QString errorText;
    QStringList files;
    const bool ok = installer.install(temp, errorText, files);
    // The install run ends by making the installation durable and dropping the backups.
    MivoPlatform::flushFileSystems();
    MivoPackageInstaller::clearDirectoryTree(temp);
    std::printf("%.3f %d\n", timer.nsecsElapsed() / 1e9, int(files.size()));
    return ok ? 0 : 1;
}
