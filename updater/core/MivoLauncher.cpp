/*
 * Copies each listed file from the installation into the temporary folder. It then starts the copy
 * of the first listed file in update mode with the quiet switch and the installation root. Any
 * failed copy or start shows a critical box and yields exit code 1.
 */
#include "MivoLauncher.h"

#include "MivoMessageBox.h"
#include "MivoPlatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

int MivoLauncher::run(bool quiet, const QString &appDir, const QString &tempDir,
                      const QStringList &files)
{
    const QString title = QCoreApplication::translate("translation", "Update", "program update");
    QDir().mkpath(tempDir);
    for (const QString &name : files) {
        QFile source(appDir + QLatin1Char('/') + name);
        // tempDir ends with "/", so plain concatenation gives the path.
        const QString target = tempDir + name;
        // Qt finds its plug-ins in folders beside the program (platforms/qwindows.dll).
        if (name.contains(QLatin1Char('/')))
            QDir().mkpath(QFileInfo(target).absolutePath());
        if (source.copy(target))
            continue;
        // A copy never overwrites: a file left by an earlier run goes first.
        QFile::remove(target);
        // Clears the first copy's error so the message names the reason of the second attempt.
        source.unsetError();
        if (!source.copy(target)) {
            MivoMessageBox::critical(
                title,
                QCoreApplication::translate("translation", "Copy error: %1 (%2)", "program update")
                    .arg(source.errorString(), source.fileName()));
            return 1;
        }
    }

    QStringList arguments {QStringLiteral("-u")};
    if (quiet)
        arguments << QStringLiteral("-q");
    arguments << QStringLiteral("-root") << appDir;
    // With an empty list value(0) is empty and tempDir itself would be started.
    if (MivoPlatform::startDetached(tempDir + files.value(0), arguments))
        return 0;
    MivoMessageBox::critical(
        title, QCoreApplication::translate("translation", "Cannot run update!", "nc"));
    return 1;
}
