/*
 * Backs MivoSha256 with OpenSSL's EVP digest interface: the constructor starts a SHA-256 context,
 * addData feeds it, and result finalizes it once.
 */
#include "MivoSha256.h"

#include <openssl/evp.h>

struct MivoSha256::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~State() { EVP_MD_CTX_free(context); }
};

MivoSha256::MivoSha256()
    : d(std::make_unique<State>())
{
    EVP_DigestInit_ex(d->context, EVP_sha256(), nullptr);
}

MivoSha256::~MivoSha256() = default;

void MivoSha256::addData(const void *data, qint64 size)
{
    EVP_DigestUpdate(d->context, data, size_t(size));
}

QByteArray MivoSha256::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The buffer fits any EVP digest, and length comes back as 32 for SHA-256.
    EVP_DigestFinal_ex(d->context, digest, &length);
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}
