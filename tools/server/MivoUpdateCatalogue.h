#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the update service offers: signed "request" elements read from a folder with one file per
// package (as "mivo-package sign" prints them). For each component it holds the newest version
// the folder has: its full package and its deltas, each built on an earlier version (the
// element's "base"). The elements are sent as they stand in their files, so the service never
// needs the publisher's key.
class MivoUpdateCatalogue
{
public:
    struct Entry
    {
        QByteArray version;
        QByteArray base; // empty for a full package
        QByteArray element; // the whole "request" element, as in its file
        QString file;
    };

    struct Component
    {
        QByteArray version; // the newest in the folder; every package below installs it
        std::optional<Entry> full;
        QList<Entry> deltas; // one per base
        // The delta built on installed (compared as versions: "7.0" is "7.0.0"), or nullptr.
        const Entry *deltaFrom(const QByteArray &installed) const;
    };

    // Reads every *.xml file of folder. A file that is not one well-formed "request" element with
    // "project", "name" and "type" attributes and a "version" child (and a "base" older than the
    // version, if any) is left out, with a line in problems(); so is a package of an older
    // version than the newest one of its component, and of two files for one component and one
    // base (or two full packages), the older version. False when the folder cannot be read.
    [[nodiscard]] bool load(const QString &folder);
    QString errorString() const { return m_errorString; }
    QStringList problems() const { return m_problems; }

    // What the catalogue holds for the component, or nullptr.
    const Component *find(const QByteArray &project, const QByteArray &name,
                          const QByteArray &type) const;
    // Components, and packages of all of them.
    qsizetype size() const { return m_components.size(); }
    qsizetype packageCount() const;

private:
    static QByteArray key(const QByteArray &project, const QByteArray &name,
                          const QByteArray &type);

    QHash<QByteArray, Component> m_components;
    QStringList m_problems;
    QString m_errorString;
};
