#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

// What the update service offers: one signed "request" element per component, read from a folder
// with one file per component (as "mivo-package sign" prints them). The elements are sent as they
// stand in their files, so the service never needs the publisher's key.
class MivoUpdateCatalogue
{
public:
    struct Entry
    {
        QByteArray version;
        QByteArray element; // the whole "request" element, as in its file
        QString file;
    };

    // Reads every *.xml file of folder. A file that is not one well-formed "request" element with
    // "project", "name" and "type" attributes and a "version" child is left out, with a line in
    // problems(); of two files for one component, the newer version is kept. False when the
    // folder cannot be read.
    [[nodiscard]] bool load(const QString &folder);
    QString errorString() const { return m_errorString; }
    QStringList problems() const { return m_problems; }

    // The entry of the component, or nullptr when the catalogue does not hold it.
    const Entry *find(const QByteArray &project, const QByteArray &name,
                      const QByteArray &type) const;
    qsizetype size() const { return m_entries.size(); }

private:
    static QByteArray key(const QByteArray &project, const QByteArray &name,
                          const QByteArray &type);

    QHash<QByteArray, Entry> m_entries;
    QStringList m_problems;
    QString m_errorString;
};
