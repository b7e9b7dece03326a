#include "MivoTestPackageHost.h"

#include "MivoTestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {
// Trusts a certificate made for this test run in addition to the system's.
bool trustNewCertificate(const QString &certFile, const QString &keyFile, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                   "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", keyFile,
                   "-out", certFile});
    // Waits up to 30 seconds. A timeout or a nonzero exit returns the tool's output as the error.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        *error = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(certFile);
    // This changes the default configuration, so only SSL connections set up after this point
    // trust the new certificate.
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
} // namespace

MivoTestPackageHost::MivoTestPackageHost(const QString &folder, bool withTls)
{
    QStringList arguments {folder};
    if (withTls) {
        const QString cert = MivoTest::scratch() + QLatin1String("/host-cert.pem");
        const QString key = MivoTest::scratch() + QLatin1String("/host-key.pem");
        // When the certificate file already exists in the scratch folder, none is made and trust
        // is not added again.
        if (!QFile::exists(cert) && !trustNewCertificate(cert, key, &m_error))
            return;
        arguments << cert << key;
    }
    start(QStringLiteral("package_host.py"), arguments);
}

MivoTestPackageHost::MivoTestPackageHost(const char *script, const QStringList &arguments)
{
    start(QString::fromLatin1(script), arguments);
}

void MivoTestPackageHost::start(const QString &script, const QStringList &arguments)
{
    // The script's error output goes straight to the test's own, so only standard output is
    // parsed.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("python3"),
                    QStringList {QStringLiteral(MIVO_TEST_SUPPORT_DIR "/") + script} + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("python3 does not start: ") + m_process.errorString();
        return;
    }
    // value(0) is empty when no line came, which fails the check just as a wrong first line does.
    if (!waitForLine(10000) || !m_log.value(0).startsWith("port ")) {
        m_error = script + QLatin1String(" did not report its port");
        return;
    }
    // For example, "port 8123" splits into "port" and "8123", giving 8123. A malformed number
    // gives 0, which leaves isRunning() false.
    m_port = quint16(m_log.takeFirst().split(' ').value(1).toUInt());
}

MivoTestPackageHost::~MivoTestPackageHost()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.closeWriteChannel(); // the host ends when its input closes
    // If the host has not ended within five seconds of its input closing, it is killed and waited
    // for again.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QByteArray MivoTestPackageHost::url(const QByteArray &fileName) const
{
    return "http://127.0.0.1:" + QByteArray::number(m_port) + '/' + fileName;
}

bool MivoTestPackageHost::waitForLine(int msecs)
{
    QDeadlineTimer deadline(msecs);
    for (;;) {
        m_output += m_process.readAllStandardOutput();
        qsizetype end;
        bool got = false;
        // Takes every complete line; a trailing partial line stays in m_output.
        while ((end = m_output.indexOf('\n')) >= 0) {
            m_log.append(m_output.left(end));
            m_output.remove(0, end + 1);
            got = true;
        }
        if (got)
            return true;
        // Waits only for the time left, so the whole call never takes much more than msecs. It
        // fails at the deadline or when no more output can come.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
}

QList<QByteArray> MivoTestPackageHost::log()
{
    // Lines already written by the host are read without waiting.
    m_process.waitForReadyRead(0);
    m_output += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_output.indexOf('\n')) >= 0) {
        m_log.append(m_output.left(end));
        m_output.remove(0, end + 1);
    }
    return m_log;
}

void MivoTestPackageHost::clearLog()
{
    // Drains pending output first, so lines already sent are not reported after the clear.
    log();
    m_log.clear();
}
