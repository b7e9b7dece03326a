#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Writes an update package of a component. Built from two trees, it adds the files of the new tree
// that are new or changed and removes the files of the old tree that are gone: it applies to the
// old release only, and a changed file goes as a patch against the old one where that is
// smaller. A full package adds every file of the new tree and removes every file that
// one of the given earlier trees had and the new one has not: it applies to any of them. The
// manifest says so, and names the version the package installs and the one it was built on. The
// package is the same bytes for the same trees (entries sorted, fixed times), so a release can
// be rebuilt and checked.
class MivoPackageBuilder
{
public:
    struct Summary
    {
        int added = 0;
        int changed = 0;
        int removed = 0;
        int patched = 0; // of the changed files, those that go as patches against the base
        qint64 bytes = 0; // of the files put into the package, before compression
    };

    MivoPackageBuilder(const QByteArray &project, const QByteArray &name, const QByteArray &type);

    // The versions the manifest records: the one the package installs and the one it was built
    // on (empty for a full package). Neither is written when version is empty.
    void setVersions(const QByteArray &version, const QByteArray &base);

    // Compares oldDir with newDir (oldDir may be empty: every file is new) and writes the
    // package to output, whose name must end with ".zip". Nothing is left at output on failure.
    [[nodiscard]] bool build(const QString &oldDir, const QString &newDir, const QString &output);
    // Writes the full package of newDir, with a "remove" for every file of previousDirs that
    // newDir lacks.
    [[nodiscard]] bool buildFull(const QStringList &previousDirs, const QString &newDir,
                                 const QString &output);
    QString errorString() const { return m_errorString; }
    Summary summary() const { return m_summary; }

    // Why the installer would refuse this relative path of a file, or an empty string.
    QString pathProblem(const QString &relative) const;

private:
    bool fail(const QString &reason);
    bool write(const QStringList &oldDirs, const QString &newDir, bool full, const QString &output);

    QByteArray m_project;
    QByteArray m_name;
    QByteArray m_type;
    QByteArray m_version;
    QByteArray m_base;
    QString m_errorString;
    Summary m_summary;
};
