#pragma once

#include <QByteArray>
#include <QString>

// Makes a new file from an installed one and a patch: a zstd frame compressed with the installed
// file as its prefix, so that it holds only what differs. The installed file is checked against
// the size and SHA-256 digest the patch was made for before it is used, and the result against
// the size and digest it must have. The installed file and the patch are mapped into memory,
// never read into it; the result is written to a new file in pieces as it is made.
class MivoFilePatch
{
public:
    struct Expected
    {
        qint64 baseSize = -1;
        QByteArray baseSha256; // 64 hexadecimal digits
        qint64 size = -1;
        QByteArray sha256;
    };

    // The largest window a patch may use: the prefix and the result together (2 GiB).
    static constexpr int MaxWindowLog = 31;

    // Checks baseFile, applies patchFile and writes the result to output, which must not exist.
    // Nothing is left at output on failure; errorString() says why, translated.
    [[nodiscard]] bool apply(const QString &baseFile, const QString &patchFile,
                             const QString &output, const Expected &expected);
    QString errorString() const { return errorText; }
    // Whether the last failure was the installed file: missing, or not the one the patch was
    // made for. Any other failure is the patch's own.
    bool baseMismatch() const { return wrongBase; }

    // The SHA-256 digest of data, as 64 lowercase hexadecimal digits.
    static QByteArray sha256Hex(const uchar *data, qint64 size);

private:
    bool fail(const QString &text, bool base = false);

    QString errorText;
    bool wrongBase = false;
};
