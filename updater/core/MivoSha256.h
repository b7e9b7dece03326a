#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <memory>

// SHA-256 over data given in pieces. Where the system's crypto library has it (OpenSSL's
// libcrypto on Linux), its implementation with the processor's SHA instructions is used, several
// times as fast as a portable one; elsewhere libsodium's.
class MivoSha256
{
public:
    MivoSha256();
    ~MivoSha256();
    MivoSha256(const MivoSha256 &) = delete;
    MivoSha256 &operator=(const MivoSha256 &) = delete;

    void addData(const void *data, qint64 size);
    // The 32-byte digest of everything added; the object is then done.
    QByteArray result();

    // The digest of data as 64 lowercase hexadecimal digits; hashed in 1 MiB pieces, so that a
    // mapped file is read once, front to back.
    static QByteArray hexOf(const void *data, qint64 size);

private:
    struct State;
    std::unique_ptr<State> d;
};
