#pragma once

#include "ComponentDescriptor.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVector>

class UpdateDescriptor;

// Decides whether a downloaded package may be installed. With at least one publisher key it takes
// only a package whose statement (see statement()) is signed with one of the keys, whose file has
// the size and SHA-256 digest the statement names, and whose version is newer than the installed
// one. Without keys it still holds the file to the size and digest that the answer gives. With or
// without keys, a package built on a version (its base) installs only over that version.
class MivoUpdateVerifier
{
public:
    enum Refusal { NoRefusal, NotSigned, FileMismatch, Downgrade, NotInstalled, WrongBase };

    // Ed25519 public keys, 32 bytes each. An empty list means a build that trusts the network.
    explicit MivoUpdateVerifier(const QList<QByteArray> &publicKeys = defaultKeys());

    // The keys built in at configure time (MIVO_UPDATE_PUBLIC_KEYS).
    static QList<QByteArray> builtInKeys();
    // The keys a verifier takes when given none: the built-in ones, unless replaced. Tests of
    // other things than signatures replace them, so that they pass in a build with keys too.
    // Returns the keys that were the default before.
    static QList<QByteArray> defaultKeys();
    static QList<QByteArray> setDefaultKeys(const QList<QByteArray> &keys);
    // Base64 keys separated by ";", "," or blanks. A key that does not decode to 32 bytes is kept
    // as it decodes, so that it verifies nothing and a broken list never means "no keys".
    static QList<QByteArray> decodeKeys(const QByteArray &list);

    bool requiresSignature() const { return !keys.isEmpty(); }

    // The text the publisher signs: the lines "mivo-update-2", project, name, type, version,
    // timestamp, size, sha256, the file name of the link and the base version (empty for a full
    // package), joined by "\n", each as the answer gives it. Every line that tells one package
    // from another is in it, so a signature cannot be moved to another component, version, file
    // or installed version. The first format, without the base, is never accepted: its
    // signature does not say what the package may be installed over.
    static QByteArray statement(const UpdateDescriptor &update);
    // Which line of the statement holds a control character, or an empty string. A line break
    // inside a value would move the values after it by one line: "x\ncore" as the name would
    // sign the same text as project "mivo\nx" with name "core".
    static QString statementProblem(const UpdateDescriptor &update);

    // Compares dotted numeric versions ("7.10" against "7.9"); a missing part counts as 0, so
    // "1.2" equals "1.2.0". Returns false, leaving *order alone, when either is not made of
    // decimal numbers joined by dots ("1.2rc1", "1..2", "").
    static bool compareVersions(const QByteArray &a, const QByteArray &b, int *order);
    // Whether an entry of the query's list may be the component the update is for. The
    // messenger leaves out a project or type it has none of; what it leaves out does not tell
    // components apart.
    static bool mayBeComponent(const ComponentDescriptor &installed,
                               const UpdateDescriptor &update);

    // SHA-256 of a file, read in pieces; stops early, and returns false, once more than
    // maxSize bytes have been read (maxSize < 0: no limit). *size receives the bytes read.
    static bool fileDigest(const QString &path, qint64 maxSize, QByteArray *digest, qint64 *size,
                           QString *error);

    // Whether the package of update, downloaded to packageFile, may be installed over the
    // installed components the query listed. On false, refusal() and errorString() say why.
    [[nodiscard]] bool check(const UpdateDescriptor &update, const QString &packageFile,
                             const QVector<ComponentDescriptor> &installed);

    Refusal refusal() const { return lastRefusal; }
    // The reason in words, translated: "not signed by the publisher" and the like.
    QString errorString() const;
    // What exactly did not match (untranslated, for tests and for whoever debugs a publisher).
    QString detailText() const { return detail; }
    // For WrongBase: the version the package was built on, and the installed one.
    QByteArray refusedBase() const { return wrongBase; }
    QByteArray installedVersion() const { return installedFound; }

private:
    bool refuse(Refusal reason, const QString &detail = QString());
    bool signedByPublisher(const UpdateDescriptor &update) const;
    bool fileMatches(const UpdateDescriptor &update, const QString &packageFile);
    bool fitsInstalled(const UpdateDescriptor &update,
                       const QVector<ComponentDescriptor> &installed);

    QList<QByteArray> keys;
    Refusal lastRefusal = NoRefusal;
    QString detail;
    QByteArray wrongBase;
    QByteArray installedFound;
};
