/*
 * Hashes a memory block in pieces and returns the digest as hex.
 */
#include "MivoSha256.h"

QByteArray MivoSha256::hexOf(const void *data, qint64 size)
{
    constexpr qint64 Piece = 1024 * 1024;
    MivoSha256 hash;
    const char *bytes = static_cast<const char *>(data);
    // The last piece takes the remainder: 2.5 MiB hashes as 1, 1 and 0.5 MiB.
    for (qint64 done = 0; done < size; done += Piece)
        hash.addData(bytes + done, qMin(Piece, size - done));
    return hash.result().toHex();
}
