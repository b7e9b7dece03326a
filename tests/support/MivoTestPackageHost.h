#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>

#include "MivoTestPlatform.h"

// A real HTTP server program for the download tests: tests/support/package_host.py, started on
// 127.0.0.1 and serving the files of a folder. The flags in a link's file name make it redirect,
// break off, ignore ranges and so on (see the script). It ends with the object, or by itself when
// the test program is gone.
class MivoTestPackageHost
{
public:
    // With withTls, a throw-away certificate for 127.0.0.1 is made and trusted by this process.
    explicit MivoTestPackageHost(const QString &folder, bool withTls = false);
    // Another server program of tests/support: the script's name and its arguments. It prints
    // "port P" first and then one line per request.
    MivoTestPackageHost(const char *script, const QStringList &arguments);
    ~MivoTestPackageHost();

    bool isRunning() const { return m_port != 0; }
    QString startError() const { return m_error; }
    QByteArray url(const QByteArray &fileName) const;
    quint16 port() const { return m_port; }
    // One line per request received so far: "GET /name range=bytes=10- ifrange=... encoding=...".
    QList<QByteArray> log();
    void clearLog();

private:
    bool waitForLine(int msecs);
    void start(const QString &script, const QStringList &arguments);

    QProcess m_process;
    QByteArray m_output;
    QList<QByteArray> m_log;
    quint16 m_port = 0;
    QString m_error;
};

// Checks that host runs. The hosts are python3 scripts and openssl makes their certificate:
// programs of the Linux machine, which a Windows program (under Wine) cannot start, so the case
// is skipped there with that reason.
#define MIVO_VERIFY_HOST(host)                                                                     \
    do {                                                                                           \
        if (const QString reason = MivoTestPlatform::cannotStartHostTools(); !reason.isEmpty())    \
            QSKIP(qPrintable(reason));                                                             \
        QVERIFY2((host).isRunning(), qPrintable((host).startError()));                             \
    } while (false)
