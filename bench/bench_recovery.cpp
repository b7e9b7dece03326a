// One install run of the plug-in "pkg" from PACKAGE.zip into APPDATA/MivoNet/plugins, as the
// updater runs it, or the recovery that the next start runs after it was cut off.
//
//   bench_recovery install PACKAGE.zip APPDATA TEMP_DIR   installs; prints the seconds it took
//   bench_recovery recover APPDATA TEMP_DIR               recovers; prints the seconds it took
//
// With MIVO_TEST_SIGNAL_AT_STEP=n:9 the install is killed after its n-th durable step.
#include "MivoInstallRun.h"
#include "MivoInstallTransaction.h"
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
#include <cstring>

int main(int argc, char **argv)
{
    const bool install = argc == 5 && std::strcmp(argv[1], "install") == 0;
    const bool recover = argc == 4 && std::strcmp(argv[1], "recover") == 0;
    if (!install && !recover) {
        std::fprintf(stderr,
                     "usage: %s install PACKAGE.zip APPDATA TEMP_DIR\n"
                     "       %s recover APPDATA TEMP_DIR\n",
                     argv[0], argv[0]);
        return 2;
    }
    QCoreApplication app(argc, argv);
    const QString appData = QString::fromLocal8Bit(argv[argc - 2]);
    const QString temp = QString::fromLocal8Bit(argv[argc - 1]) + QLatin1Char('/');
    const QString plugins = appData + QLatin1String("/MivoNet/plugins");
    QElapsedTimer timer;

    if (recover) {
        timer.start();
        MivoInstallRun::recoverInterrupted(QString(), plugins, temp);
        std::printf("%.3f\n", timer.nsecsElapsed() / 1e9);
        return QFileInfo::exists(MivoInstallTransaction::runFolderFor(plugins, true)) ? 1 : 0;
    }

    const UpdateDescriptor descriptor("mivo", "pkg", "plugin", "2", "", "", "", "", "", "",
                                      "http://bench.invalid/pkg.zip", false, 0);
    const QString archive = MivoPackagePaths::localPackageFile(temp, descriptor.link(), 0, nullptr);
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QFile::remove(archive);
    if (!MivoPlatform::linkFile(QString::fromLocal8Bit(argv[2]), archive)
        && !QFile::copy(QString::fromLocal8Bit(argv[2]), archive))
        return 1;

    timer.start();
    const MivoInstallContext context {QString(), plugins, temp};
    MivoInstallTransaction transaction;
    MivoPackageInstaller installer(descriptor, 0, context, transaction);
    QString errorText, target;
    QStringList files;
    int failed = 0;
    const bool ok = installer.install(temp, errorText, files) && transaction.writePlan(&errorText)
        && transaction.apply(&failed, &target, &errorText) && transaction.commit();
    std::printf("%.3f %d\n", timer.nsecsElapsed() / 1e9, int(files.size()));
    return ok ? 0 : 1;
}
