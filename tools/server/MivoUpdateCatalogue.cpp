#include "MivoUpdateCatalogue.h"

#include "MivoUpdateVerifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

// A catalogue file holds one element with its change log; anything larger is a mistake.
constexpr qint64 MaxEntryFile = 4 * 1024 * 1024;

} // namespace

QByteArray MivoUpdateCatalogue::key(const QByteArray &project, const QByteArray &name,
                                    const QByteArray &type)
{
    // The three values cannot hold a NUL, so the joined key is unambiguous.
    return project + '\0' + name + '\0' + type;
}

bool MivoUpdateCatalogue::load(const QString &folder)
{
    m_entries.clear();
    m_problems.clear();
    m_errorString.clear();
    const QDir dir(folder);
    if (!dir.exists()) {
        m_errorString = QStringLiteral("cannot read the catalogue folder %1").arg(folder);
        return false;
    }
    // System: devices, FIFOs and sockets are listed too, so that they are reported.
    const QStringList files
        = dir.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::System, QDir::Name);
    for (const QString &name : files) {
        const QString path = dir.filePath(name);
        // A device reports size 0 and never ends (/dev/zero), and opening a FIFO waits for a
        // writer, so only regular files are opened. The size is checked while reading as well:
        // a file may be swapped or still growing.
        const QFileInfo info(path);
        if (!info.isFile()) {
            m_problems.append(
                QStringLiteral(
                    "%1: not a regular file (a device, FIFO, socket or broken link); skipped")
                    .arg(path));
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_problems.append(
                QStringLiteral("%1: cannot read it (%2)").arg(path, file.errorString()));
            continue;
        }
        if (file.isSequential()) {
            m_problems.append(
                QStringLiteral(
                    "%1: not a regular file (a device, FIFO, socket or broken link); skipped")
                    .arg(path));
            continue;
        }
        const QByteArray bytes = file.read(MaxEntryFile + 1);
        if (bytes.size() > MaxEntryFile) {
            m_problems.append(
                QStringLiteral("%1: larger than %2 bytes; skipped").arg(path).arg(MaxEntryFile));
            continue;
        }
        QXmlStreamReader xml(bytes);
        QByteArray project, componentName, type, version;
        int depth = 0;
        bool isRequest = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                ++depth;
                if (depth == 1) {
                    isRequest = xml.name() == QLatin1String("request");
                    const QXmlStreamAttributes attributes = xml.attributes();
                    project = attributes.value(QLatin1String("project")).toUtf8();
                    componentName = attributes.value(QLatin1String("name")).toUtf8();
                    type = attributes.value(QLatin1String("type")).toUtf8();
                } else if (depth == 2 && xml.name() == QLatin1String("version")) {
                    version = xml.readElementText(QXmlStreamReader::IncludeChildElements)
                                  .trimmed()
                                  .toUtf8();
                    --depth;
                }
            } else if (xml.isEndElement()) {
                --depth;
            }
        }
        if (xml.hasError() || !isRequest || project.isEmpty() || componentName.isEmpty()
            || type.isEmpty() || version.isEmpty()) {
            m_problems.append(
                QStringLiteral("%1: not a \"request\" element with project, name, type and "
                               "version%2")
                    .arg(path,
                         xml.hasError() ? QLatin1String(" (") + xml.errorString() + QLatin1Char(')')
                                        : QString()));
            continue;
        }
        int order = 0;
        if (!MivoUpdateVerifier::compareVersions(version, version, &order)) {
            m_problems.append(QStringLiteral("%1: version \"%2\" is not numbers joined by dots")
                                  .arg(path, QString::fromUtf8(version)));
            continue;
        }
        const QByteArray k = key(project, componentName, type);
        const auto existing = m_entries.constFind(k);
        if (existing != m_entries.constEnd()) {
            m_problems.append(QStringLiteral("%1 and %2 describe the same component; the newer "
                                             "version is offered")
                                  .arg(existing->file, path));
            if (MivoUpdateVerifier::compareVersions(version, existing->version, &order)
                && order <= 0)
                continue;
        }
        // The element goes into answers as it stands; an XML declaration before it cannot.
        QByteArray element = bytes.trimmed();
        if (element.startsWith("<?xml"))
            element = element.mid(element.indexOf("?>") + 2).trimmed();
        m_entries.insert(k, Entry {version, element, path});
    }
    return true;
}

const MivoUpdateCatalogue::Entry *MivoUpdateCatalogue::find(const QByteArray &project,
                                                            const QByteArray &name,
                                                            const QByteArray &type) const
{
    const auto it = m_entries.constFind(key(project, name, type));
    return it == m_entries.constEnd() ? nullptr : &*it;
}
