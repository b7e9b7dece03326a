/*
 * Computes a SHA-256 digest through libsodium's incremental API: the constructor initialises the
 * library and a hash state kept behind d, addData feeds bytes in call order, and result finalises
 * that state into a 32-byte QByteArray.
 */
#include "MivoSha256.h"

#include <sodium.h>

struct MivoSha256::State
{
    crypto_hash_sha256_state state;
};

MivoSha256::MivoSha256()
    : d(std::make_unique<State>())
{
    // Safe to call more than once; libsodium wants it before any of its functions.
    if (sodium_init() < 0)
        qFatal("libsodium cannot be initialised");
    crypto_hash_sha256_init(&d->state);
}

MivoSha256::~MivoSha256() = default;

void MivoSha256::addData(const void *data, qint64 size)
{
    crypto_hash_sha256_update(&d->state, static_cast<const unsigned char *>(data), quint64(size));
}

QByteArray MivoSha256::result()
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    // Nothing here initialises the state again after finalising, so each object yields one digest,
    // read once after the last addData.
    crypto_hash_sha256_final(&d->state, digest);
    return QByteArray(reinterpret_cast<const char *>(digest), int(sizeof digest));
}
