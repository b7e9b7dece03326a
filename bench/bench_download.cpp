// Downloads one package with the updater's engine and prints the seconds it took.
// Usage: bench_download URL SCRATCH_DIR
#include "MivoTestEngine.h"
#include "MivoTestSupport.h"
#include "MivoUpdaterEngine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s URL SCRATCH_DIR\n", argv[0]);
        return 2;
    }
    const QByteArray scratch = argv[2];
    // Qt's temporary path on Unix follows TMPDIR, so the engine's temporary files land under
    // SCRATCH_DIR/tmp.
    qputenv("TMPDIR", scratch + "/tmp");
    QByteArray root = scratch + "/install";
    QByteArray rootSwitch = "-root";
    // The engine reads its install root from the command line, so "-root SCRATCH_DIR/install" is
    // passed as if given; QCoreApplication keeps these pointers, so the byte arrays must outlive
    // app.
    char *appArgv[] = {argv[0], rootSwitch.data(), root.data(), nullptr};
    int appArgc = 3;
    QCoreApplication app(appArgc, appArgv);
    QDir().mkpath(QString::fromLocal8Bit(root));
    QDir().mkpath(QString::fromLocal8Bit(scratch + "/tmp"));

    MivoUpdaterEngine engine(MivoOptions::parse(QCoreApplication::arguments()));
    MivoTest::writeFakeMessenger(QString::fromLocal8Bit(root), "<s><update/></s>");
    if (!MivoTest::offerUpdates(engine, {{"big", argv[1]}}))
        return 1;
    // Both spies exist before beginDownload, so a signal emitted during the call is still caught.
    QSignalSpy finished(&engine, &MivoUpdaterEngine::downloadFinished);
    QSignalSpy failed(&engine, &MivoUpdaterEngine::error);
    QElapsedTimer timer;
    timer.start();
    engine.beginDownload();
    // There is no timeout: this waits until either signal arrives.
    while (finished.isEmpty() && failed.isEmpty())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (!failed.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failed.at(0).at(0).toString()));
        return 1;
    }
    // Prints the seconds, then where the downloaded package was stored.
    std::printf("%.3f %s\n", timer.nsecsElapsed() / 1e9,
                qPrintable(engine.updateList().at(0).packageFile));
    return 0;
}
