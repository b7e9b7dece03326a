/*
 * Checks a downloaded package before installation. check() first resets the refusal state; when
 * keys exist it rejects statements holding control characters, verifies the Ed25519 signature
 * against each key, and refuses any version not newer than every matching installed entry. It then
 * runs fitsInstalled() for a delta's base and fileMatches(), which streams the file through
 * fileDigest() to compare size and SHA-256. Each refusal passes through refuse(), which records
 * what refusal(), errorString() and detailText() report. The default key list is one static object
 * shared by every verifier built without explicit keys.
 */
#include "MivoUpdateVerifier.h"

#include "MivoPackagePaths.h"
#include "MivoSha256.h"
#include "MivoTr.h"
#include "MivoUpdateKeys.h"
#include "UpdateDescriptor.h"

#include <QCoreApplication>
#include <QFile>

#include <sodium.h>

#include <utility>

namespace {

// Large enough that hashing a big package is not dominated by calls into the file system,
// small enough that a package is never held in memory.
constexpr qint64 DigestChunk = 1024 * 1024;
// Each of the 32 digest bytes takes two hex characters, so the text has 64.
constexpr int Sha256HexLength = 2 * crypto_hash_sha256_BYTES;

// The parts of a dotted numeric version without leading zeros ("07.010" gives "7", "10"); false
// for anything else.
bool versionParts(const QByteArray &version, QList<QByteArray> *parts)
{
    if (version.isEmpty())
        return false;
    const QList<QByteArray> raw = version.split('.');
    for (const QByteArray &part : raw) {
        // An empty part comes from a leading, trailing or doubled dot: ".1", "1." or "1..2".
        if (part.isEmpty())
            return false;
        for (const char c : part)
            if (c < '0' || c > '9')
                return false;
        // Strips leading zeros but keeps the last digit, so "000" gives "0" and "007" gives "7";
        // compareNumbers depends on this to compare by length.
        qsizetype zeros = 0;
        while (zeros < part.size() - 1 && part.at(zeros) == '0')
            ++zeros;
        // parts is only appended to; compareVersions passes empty lists and ignores them when
        // false comes back.
        parts->append(part.mid(zeros));
    }
    return true;
}

// Numbers of any length compare as digit strings: the longer is larger, else the first
// differing digit decides ("10" > "9", "123456789012345678901" > "2").
int compareNumbers(const QByteArray &a, const QByteArray &b)
{
    // Valid only because leading zeros are gone: "10" against "9" differ in size, so 10 wins
    // without converting to an integer that could overflow.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    // At equal length, byte order of ASCII digits is numeric order: "12" against "19" gives -1.
    const int order = a.compare(b);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

bool isHexDigest(const QByteArray &text)
{
    // Exactly 64 characters in either case; fileMatches compares decoded bytes, so case never
    // matters there.
    if (text.size() != Sha256HexLength)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

QList<QByteArray> &defaultKeyList()
{
    // Built once, on first use, from the built-in keys; setDefaultKeys replaces this same object,
    // so verifiers constructed later with the default argument get the replacement.
    static QList<QByteArray> keys = MivoUpdateVerifier::builtInKeys();
    return keys;
}

} // namespace

MivoUpdateVerifier::MivoUpdateVerifier(const QList<QByteArray> &publicKeys)
    : keys(publicKeys)
{ }

QList<QByteArray> MivoUpdateVerifier::builtInKeys()
{
    // The configure-time text is decoded afresh on each call.
    return decodeKeys(QByteArrayLiteral(MIVO_UPDATE_PUBLIC_KEYS));
}

QList<QByteArray> MivoUpdateVerifier::defaultKeys()
{
    return defaultKeyList();
}

QList<QByteArray> MivoUpdateVerifier::setDefaultKeys(const QList<QByteArray> &keys)
{
    // std::exchange stores the new list and returns the old one, so the caller can put it back.
    return std::exchange(defaultKeyList(), keys);
}

QList<QByteArray> MivoUpdateVerifier::decodeKeys(const QByteArray &list)
{
    QByteArray separated = list;
    // With both separators turned into blanks, simplified() collapses any run of them: "a, b;c"
    // becomes "a  b c", then "a b c".
    separated.replace(',', ' ').replace(';', ' ');
    QList<QByteArray> result;
    const QList<QByteArray> texts = separated.simplified().split(' ');
    for (const QByteArray &text : texts)
        if (!text.isEmpty())
            result.append(QByteArray::fromBase64(text));
    return result;
}

QByteArray MivoUpdateVerifier::statement(const UpdateDescriptor &update)
{
    // Only the link's file name is signed, not the whole link, so the same signature holds
    // wherever the file is served from.
    const QByteArray fileName = MivoPackagePaths::linkFileName(update.link(), nullptr).toUtf8();
    // Ten lines with no trailing break; statementProblem keeps any value from holding "\n" and
    // shifting the lines after it.
    return QByteArrayList({"mivo-update-2", update.project(), update.name(), update.type(),
                           update.version(), update.timestampText(), update.size(), update.sha256(),
                           fileName, update.base()})
        .join('\n');
}

QString MivoUpdateVerifier::statementProblem(const UpdateDescriptor &update)
{
    const QByteArray fileName = MivoPackagePaths::linkFileName(update.link(), nullptr).toUtf8();
    // The same values in the same order as statement(), each paired with the name the message
    // uses.
    const std::pair<const char *, QByteArray> lines[] = {{"project", update.project()},
                                                         {"name", update.name()},
                                                         {"type", update.type()},
                                                         {"version", update.version()},
                                                         {"timestamp", update.timestampText()},
                                                         {"size", update.size()},
                                                         {"sha256", update.sha256()},
                                                         {"link's file name", fileName},
                                                         {"base", update.base()}};
    for (const auto &[field, value] : lines) {
        // Checked after UTF-8 decoding, so a line break in the name reports as "the name holds a
        // control character (U+000a)".
        const QString text = QString::fromUtf8(value);
        for (const QChar c : text) {
            // Other_Control covers the C0 and C1 ranges, including line break, tab and NUL.
            if (c.category() == QChar::Other_Control)
                return QStringLiteral("the %1 holds a control character (U+%2)")
                    .arg(QLatin1String(field))
                    .arg(c.unicode(), 4, 16, QLatin1Char('0'));
        }
    }
    return QString();
}

bool MivoUpdateVerifier::compareVersions(const QByteArray &a, const QByteArray &b, int *order)
{
    QList<QByteArray> left, right;
    if (!versionParts(a, &left) || !versionParts(b, &right))
        return false;
    // "1.2" against "1.2.0.1": the shorter one goes on with zeros.
    const qsizetype count = qMax(left.size(), right.size());
    // The first differing part decides: "7.10" against "7.9" ties at part 0, then "10" is longer
    // than "9", so order is 1.
    for (qsizetype i = 0; i < count; ++i) {
        const int step = compareNumbers(i < left.size() ? left.at(i) : QByteArray("0"),
                                        i < right.size() ? right.at(i) : QByteArray("0"));
        if (step != 0) {
            *order = step;
            return true;
        }
    }
    *order = 0;
    // Every part is equal, padded zeros included: "1.2" against "1.2.0" gives 0.
    return true;
}

bool MivoUpdateVerifier::mayBeComponent(const ComponentDescriptor &installed,
                                        const UpdateDescriptor &update)
{
    // The name must match exactly, while an empty project or type on the installed entry matches
    // any, so one update can match several entries and callers check every one.
    return installed.name() == update.name()
        && (installed.project().isEmpty() || installed.project() == update.project())
        && (installed.type().isEmpty() || installed.type() == update.type());
}

bool MivoUpdateVerifier::fileDigest(const QString &path, qint64 maxSize, QByteArray *digest,
                                    qint64 *size, QString *error)
{
    *size = 0;
    // Safe to call more than once; libsodium wants it before any of its functions.
    if (sodium_init() < 0) {
        *error = MivoTr::tr("libsodium cannot be initialised", "reason");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    MivoSha256 hash;
    // One 1 MiB buffer serves every read; Uninitialized skips zero-filling, since only the bytes
    // read are hashed.
    QByteArray buffer(DigestChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(buffer.data(), buffer.size());
        if (got < 0) {
            *error = file.errorString();
            return false;
        }
        // A read of 0 is end of file; a negative count is an error, handled above.
        if (got == 0)
            break;
        *size += got;
        // Checked before hashing each chunk: with maxSize 100, a 1 MiB file stops after the first
        // read, so at most one chunk past the limit is read.
        if (maxSize >= 0 && *size > maxSize) {
            *error = MivoTr::tr("longer than %1 bytes", "reason").arg(maxSize);
            return false;
        }
        hash.addData(buffer.constData(), got);
    }
    *digest = hash.result();
    return true;
}

bool MivoUpdateVerifier::refuse(Refusal reason, const QString &why)
{
    // Records the reason and detail and always returns false, which lets callers write return
    // refuse(...).
    lastRefusal = reason;
    detail = why;
    return false;
}

bool MivoUpdateVerifier::signedByPublisher(const UpdateDescriptor &update) const
{
    // Without libsodium nothing can be verified, so nothing is.
    if (sodium_init() < 0)
        return false;
    // AbortOnBase64DecodingErrors fails on any non-Base64 character, unlike the lenient decoding
    // of keys.
    const auto decoded = QByteArray::fromBase64Encoding(update.signature().trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // A failed decode or any length but crypto_sign_BYTES (64) is rejected before any key is
    // tried.
    if (!decoded || decoded.decoded.size() != crypto_sign_BYTES)
        return false;
    const QByteArray text = statement(update);
    // One statement is tried against every key; the first whose detached check returns 0 accepts,
    // and keys of the wrong size are skipped, so a broken key verifies nothing.
    for (const QByteArray &key : keys) {
        if (key.size() != crypto_sign_PUBLICKEYBYTES)
            continue;
        if (crypto_sign_verify_detached(
                reinterpret_cast<const unsigned char *>(decoded.decoded.constData()),
                reinterpret_cast<const unsigned char *>(text.constData()), quint64(text.size()),
                reinterpret_cast<const unsigned char *>(key.constData()))
            == 0)
            return true;
    }
    return false;
}

bool MivoUpdateVerifier::fileMatches(const UpdateDescriptor &update, const QString &packageFile)
{
    const bool hasSize = !update.size().isEmpty();
    const bool hasDigest = !update.sha256().isEmpty();
    // With keys, size and digest are what bind the file to the signature; a statement missing
    // either would let any file through.
    if (requiresSignature() && (!hasSize || !hasDigest))
        return refuse(FileMismatch, QStringLiteral("the signed statement names no size or digest"));
    // Without keys and with neither value there is nothing to compare, so the file is accepted
    // unread.
    if (!hasSize && !hasDigest)
        return true;
    const qint64 expectedSize = update.expectedSize();
    if (hasSize && expectedSize < 0)
        return refuse(FileMismatch, QStringLiteral("the size is not a decimal number"));
    if (hasDigest && !isHexDigest(update.sha256()))
        return refuse(FileMismatch, QStringLiteral("the digest is not 64 hexadecimal digits"));

    QByteArray digest;
    qint64 size = 0;
    QString error;
    // When a size is given it doubles as the read limit, so a longer file stops hashing just past
    // it.
    if (!fileDigest(packageFile, expectedSize, &digest, &size, &error))
        return refuse(FileMismatch, packageFile + QLatin1String(": ") + error);
    // The limit only catches a longer file; a shorter one shows here, such as 900 bytes read for
    // an expected 1000.
    if (hasSize && size != expectedSize)
        return refuse(FileMismatch,
                      QStringLiteral("%1 bytes, the answer says %2").arg(size).arg(expectedSize));
    // Raw 32-byte digests are compared, so the answer's hex may use either case.
    if (hasDigest && digest != QByteArray::fromHex(update.sha256()))
        return refuse(
            FileMismatch,
            QStringLiteral("SHA-256 %1, the answer says %2")
                .arg(QString::fromLatin1(digest.toHex()), QString::fromLatin1(update.sha256())));
    return true;
}

bool MivoUpdateVerifier::fitsInstalled(const UpdateDescriptor &update,
                                       const QVector<ComponentDescriptor> &installed)
{
    // A full package brings every file of its release and removes those of the earlier ones.
    if (update.base().isEmpty())
        return true;
    // The files a package leaves alone are those of its base: over any other version it would
    // leave a tree that is no release at all, and the messenger would then report the new
    // version, so that the missing changes are never offered again.
    bool listed = false;
    // Every entry that may be this component must sit exactly on the base; a single mismatch
    // refuses.
    for (const ComponentDescriptor &component : installed) {
        if (!mayBeComponent(component, update))
            continue;
        listed = true;
        int order = 0;
        // Compared numerically when both parse, so base "7.1" matches installed "7.1.0"; otherwise
        // only identical text matches, so "7.1rc1" matches only "7.1rc1".
        const bool same = compareVersions(update.base(), component.version(), &order)
            ? order == 0
            : update.base() == component.version();
        if (!same) {
            // Kept for errorString, which puts both versions into its translated text.
            wrongBase = update.base();
            installedFound = component.version();
            return refuse(
                WrongBase,
                QStringLiteral("built for version %1, installed %2")
                    .arg(QString::fromUtf8(update.base()), QString::fromUtf8(component.version())));
        }
    }
    // A delta for a component the query never lists cannot be checked against its base.
    if (!listed)
        return refuse(NotInstalled,
                      QStringLiteral("built for version %1, and the query lists no such component")
                          .arg(QString::fromUtf8(update.base())));
    return true;
}

bool MivoUpdateVerifier::check(const UpdateDescriptor &update, const QString &packageFile,
                               const QVector<ComponentDescriptor> &installed)
{
    // Every field a refusal sets is reset, so a verifier reused for several packages reports only
    // its last check.
    lastRefusal = NoRefusal;
    detail.clear();
    wrongBase.clear();
    installedFound.clear();
    if (requiresSignature()) {
        if (update.signature().isEmpty())
            return refuse(NotSigned, QStringLiteral("no signature"));
        // Such a statement reads as more than one set of values, so its signature proves nothing.
        if (const QString problem = statementProblem(update); !problem.isEmpty())
            return refuse(NotSigned, problem);
        if (!signedByPublisher(update))
            return refuse(NotSigned, QStringLiteral("no built-in key verifies the signature"));

        // An old package keeps its valid signature for ever; only the version tells a replay.
        // Every entry that may be this component must be older.
        bool listed = false;
        for (const ComponentDescriptor &component : installed) {
            if (!mayBeComponent(component, update))
                continue;
            listed = true;
            int order = 0;
            // A version that cannot be parsed on either side counts as Downgrade, since without an
            // order no replay can be ruled out.
            if (!compareVersions(update.version(), component.version(), &order))
                return refuse(Downgrade,
                              QStringLiteral("version %1 cannot be compared with %2")
                                  .arg(QString::fromUtf8(update.version()),
                                       QString::fromUtf8(component.version())));
            // Equal versions are refused too: "7.10" against "7.10.0" gives 0, so the same release
            // cannot be installed again.
            if (order <= 0)
                return refuse(Downgrade,
                              QStringLiteral("version %1, installed %2")
                                  .arg(QString::fromUtf8(update.version()),
                                       QString::fromUtf8(component.version())));
        }
        // Without an installed version there is nothing to tell a downgrade by.
        if (!listed)
            return refuse(NotInstalled, QStringLiteral("the query lists no such component"));
    }
    // This check runs with or without keys, after the signature and version checks, so the file is
    // read only once those have passed.
    if (!fitsInstalled(update, installed))
        return false;
    return fileMatches(update, packageFile);
}

QString MivoUpdateVerifier::errorString() const
{
    // NoRefusal falls through to the empty string at the end.
    switch (lastRefusal) {
    case NoRefusal:
        break;
    case NotSigned:
        return MivoTr::tr("not signed by the publisher", "reason an update is refused");
    case FileMismatch:
        return MivoTr::tr("the downloaded file does not match its signature",
                          "reason an update is refused");
    case Downgrade:
        return MivoTr::tr("older than the installed version", "reason an update is refused");
    case NotInstalled:
        return MivoTr::tr("not among the installed components", "reason an update is refused");
    case WrongBase:
        //: %1 = the version the package was built on, %2 = the installed version
        return MivoTr::tr("built for version %1, and version %2 is installed",
                          "reason an update is refused")
            .arg(QString::fromUtf8(wrongBase), QString::fromUtf8(installedFound));
    }
    return QString();
}
