#include "MivoUpdateCatalogue.h"

#include "MivoUpdateVerifier.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QXmlStreamReader>

#include <algorithm>

namespace {

// A catalogue file holds one element with its change log; anything larger is a mistake.
constexpr qint64 MaxEntryFile = 4 * 1024 * 1024;

// Versions as the updater compares them ("7.0" is "7.0.0"); two empty bases (full packages) are
// the same too.
bool sameVersion(const QByteArray &a, const QByteArray &b)
{
    int order = 0;
    return MivoUpdateVerifier::compareVersions(a, b, &order) ? order == 0 : a == b;
}

} // namespace

QByteArray MivoUpdateCatalogue::key(const QByteArray &project, const QByteArray &name,
                                    const QByteArray &type)
{
    // The three values cannot hold a NUL, so the joined key is unambiguous.
    return project + '\0' + name + '\0' + type;
}

bool MivoUpdateCatalogue::load(const QString &folder)
{
    m_components.clear();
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
    // The packages of each component, in the files' order.
    QMap<QByteArray, QList<Entry>> read;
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
        QByteArray project, componentName, type, version, base;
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
                } else if (depth == 2
                           && (xml.name() == QLatin1String("version")
                               || xml.name() == QLatin1String("base"))) {
                    QByteArray &value = xml.name() == QLatin1String("version") ? version : base;
                    value = xml.readElementText(QXmlStreamReader::IncludeChildElements)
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
        // A delta installs over its base only, so one built on its own version or a later one
        // could never be taken.
        if (!base.isEmpty()
            && !(MivoUpdateVerifier::compareVersions(version, base, &order) && order > 0)) {
            m_problems.append(QStringLiteral("%1: base \"%2\" is not a version older than %3")
                                  .arg(path, QString::fromUtf8(base), QString::fromUtf8(version)));
            continue;
        }
        // The element goes into answers as it stands; an XML declaration before it cannot.
        QByteArray element = bytes.trimmed();
        if (element.startsWith("<?xml"))
            element = element.mid(element.indexOf("?>") + 2).trimmed();
        read[key(project, componentName, type)].append(Entry {version, base, element, path});
    }

    for (auto it = read.cbegin(); it != read.cend(); ++it) {
        // Of two packages for one base, the newer one; then of the rest, those of the newest
        // version. A client at an older base is offered the newest full package instead of a
        // delta to a version that is no longer the newest.
        QList<Entry> kept;
        for (const Entry &entry : it.value()) {
            const auto sameBase = std::find_if(kept.begin(), kept.end(), [&](const Entry &k) {
                return sameVersion(k.base, entry.base);
            });
            if (sameBase == kept.end()) {
                kept.append(entry);
                continue;
            }
            m_problems.append(
                QStringLiteral("%1 and %2 describe the same component and base; the newer "
                               "version is offered")
                    .arg(sameBase->file, entry.file));
            int order = 0;
            if (MivoUpdateVerifier::compareVersions(entry.version, sameBase->version, &order)
                && order > 0)
                *sameBase = entry;
        }
        QByteArray newest = kept.constFirst().version;
        for (const Entry &entry : std::as_const(kept)) {
            int order = 0;
            if (MivoUpdateVerifier::compareVersions(entry.version, newest, &order) && order > 0)
                newest = entry.version;
        }
        Component &component = m_components[it.key()];
        component.version = newest;
        for (const Entry &entry : std::as_const(kept)) {
            if (!sameVersion(entry.version, newest)) {
                m_problems.append(
                    QStringLiteral("%1: version %2 is older than %3 of the same component; not "
                                   "offered")
                        .arg(entry.file, QString::fromUtf8(entry.version),
                             QString::fromUtf8(newest)));
                continue;
            }
            if (entry.base.isEmpty())
                component.full = entry;
            else
                component.deltas.append(entry);
        }
    }
    return true;
}

const MivoUpdateCatalogue::Entry *
MivoUpdateCatalogue::Component::deltaFrom(const QByteArray &installed) const
{
    for (const Entry &delta : deltas) {
        if (sameVersion(delta.base, installed))
            return &delta;
    }
    return nullptr;
}

qsizetype MivoUpdateCatalogue::packageCount() const
{
    qsizetype count = 0;
    for (const Component &component : m_components)
        count += component.deltas.size() + (component.full ? 1 : 0);
    return count;
}

const MivoUpdateCatalogue::Component *MivoUpdateCatalogue::find(const QByteArray &project,
                                                                const QByteArray &name,
                                                                const QByteArray &type) const
{
    const auto it = m_components.constFind(key(project, name, type));
    return it == m_components.constEnd() ? nullptr : &*it;
}
