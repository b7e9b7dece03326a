#pragma once

#include <QByteArray>
#include <QString>

// Writes an update package from two trees of a component: the files of the new tree that are
// new or changed are added, the files of the old tree that are gone are removed, and a manifest
// says so. The package is the same bytes for the same trees (entries sorted, fixed times), so a
// release can be rebuilt and checked.
class MivoPackageBuilder
{
public:
    struct Summary
    {
        int added = 0;
        int changed = 0;
        int removed = 0;
        qint64 bytes = 0; // of the files put into the package, before compression
    };

    MivoPackageBuilder(const QByteArray &project, const QByteArray &name, const QByteArray &type);

    // Compares oldDir with newDir (oldDir may be empty: every file is new) and writes the
    // package to output, whose name must end with ".zip". Nothing is left at output on failure.
    [[nodiscard]] bool build(const QString &oldDir, const QString &newDir, const QString &output);
    QString errorString() const { return m_errorString; }
    Summary summary() const { return m_summary; }

    // Why the installer would refuse this relative path of a file, or an empty string.
    QString pathProblem(const QString &relative) const;

private:
    bool fail(const QString &reason);

    QByteArray m_project;
    QByteArray m_name;
    QByteArray m_type;
    QString m_errorString;
    Summary m_summary;
};
