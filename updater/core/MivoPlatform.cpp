/*
 * Holds the platform functions whose code is the same everywhere: finding the settings folder,
 * running a child and collecting its merged output under a size cap, and starting a detached
 * program through a starter that tests may replace.
 */
#include "MivoPlatform.h"

#include <QProcess>

namespace MivoPlatform {

namespace {
DetachedStarter &detachedStarter()
{
    // A function-local static built on first use. An empty starter tests false, so startDetached
    // falls back to QProcess.
    static DetachedStarter starter;
    return starter;
}
} // namespace

QString appDataLocation()
{
    // The first entry wins, exactly as the messenger itself finds its settings.
    const QStringList environment = QProcess::systemEnvironment();
    for (const QString &entry : environment) {
        if (entry.startsWith(QLatin1String("APPDATA=")))
            return entry.mid(8);
    }
    return fallbackAppDataLocation();
}

QByteArray runMerged(const QString &program, const QStringList &arguments, qint64 maxOutput,
                     bool *started)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments, QIODevice::ReadWrite);
    *started = process.waitForStarted(-1);
    QByteArray output;
    if (!*started)
        return output;
    // Closing the child's input lets a child that reads standard input see its end instead of
    // waiting.
    process.closeWriteChannel();
    for (;;) {
        const bool more = process.waitForReadyRead(-1);
        output += process.readAll();
        if (output.size() > maxOutput) {
            // A runaway child must not take all memory: keep what fits and stop it.
            output.truncate(maxOutput);
            process.kill();
            process.waitForFinished(-1);
            return output;
        }
        // waitForReadyRead returns false once the child has ended; what that round read is already
        // kept above.
        if (!more)
            break;
    }
    process.waitForFinished(-1);
    output += process.readAll();
    output.truncate(maxOutput);
    return output;
}

bool startDetached(const QString &program, const QStringList &arguments)
{
    if (detachedStarter())
        return detachedStarter()(program, arguments);
    return QProcess::startDetached(program, arguments);
}

DetachedStarter setDetachedStarter(DetachedStarter starter)
{
    DetachedStarter previous = std::move(detachedStarter());
    detachedStarter() = std::move(starter);
    // Returning the old starter lets a test put it back afterwards.
    return previous;
}

} // namespace MivoPlatform
