#include "MivoFilePatch.h"

#include "MivoTr.h"

#include <QFile>

#include <sodium.h>
#include <zstd.h>

#include <memory>

namespace {

// Hashes in pieces, so that a large mapped file is read once, front to back.
constexpr qint64 HashPiece = 1024 * 1024;
// The result is written in pieces of this size.
constexpr qint64 OutputPiece = 256 * 1024;

// A file mapped for reading; an empty file maps to no bytes.
class MappedFile
{
public:
    explicit MappedFile(const QString &name)
        : file(name)
    { }
    bool open()
    {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        length = file.size();
        if (length == 0)
            return true;
        bytes = file.map(0, length);
        return bytes != nullptr;
    }
    const uchar *data() const { return bytes ? bytes : &empty; }
    qint64 size() const { return length; }
    QString errorString() const { return file.errorString(); }

private:
    QFile file;
    uchar *bytes = nullptr;
    qint64 length = 0;
    static constexpr uchar empty = 0;
};

struct DCtxFree
{
    void operator()(ZSTD_DCtx *context) const { ZSTD_freeDCtx(context); }
};

} // namespace

bool MivoFilePatch::fail(const QString &text, bool base)
{
    errorText = text;
    wrongBase = base;
    return false;
}

QByteArray MivoFilePatch::sha256Hex(const uchar *data, qint64 size)
{
    // Safe to call more than once; libsodium wants it before any of its functions.
    if (sodium_init() < 0)
        return QByteArray();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (qint64 done = 0; done < size; done += HashPiece)
        crypto_hash_sha256_update(&state, data + done, quint64(qMin(HashPiece, size - done)));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex();
}

bool MivoFilePatch::apply(const QString &baseFile, const QString &patchFile, const QString &output,
                          const Expected &expected)
{
    errorText.clear();
    wrongBase = false;
    if (expected.baseSize < 0 || expected.size < 0 || expected.baseSha256.size() != 64
        || expected.sha256.size() != 64)
        return fail(MivoTr::tr("the package does not say what the patch applies to", "reason"));
    if (expected.baseSize + expected.size > (qint64(1) << MaxWindowLog))
        return fail(MivoTr::tr("the patch is larger than the updater applies", "reason"));

    // The installed file first: a patch made for other bytes would make another file.
    MappedFile base(baseFile);
    if (!base.open())
        return fail(
            MivoTr::tr("the installed file cannot be read (%1)", "reason").arg(base.errorString()),
            true);
    if (base.size() != expected.baseSize)
        return fail(
            MivoTr::tr("the installed file has %1 bytes, the patch was made for %2", "reason")
                .arg(base.size())
                .arg(expected.baseSize),
            true);
    if (sha256Hex(base.data(), base.size()) != expected.baseSha256.toLower())
        return fail(
            MivoTr::tr("the installed file is not the one the patch was made for", "reason"), true);

    MappedFile patch(patchFile);
    if (!patch.open())
        return fail(MivoTr::tr("the patch cannot be read (%1)", "reason").arg(patch.errorString()));
    // One whole frame that says how large its result is, and nothing after it.
    const unsigned long long declared
        = ZSTD_getFrameContentSize(patch.data(), size_t(patch.size()));
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN
        || ZSTD_findFrameCompressedSize(patch.data(), size_t(patch.size())) != size_t(patch.size()))
        return fail(MivoTr::tr("the patch is damaged", "reason"));
    if (declared != quint64(expected.size))
        return fail(MivoTr::tr("the patch makes %1 bytes, the package names %2", "reason")
                        .arg(declared)
                        .arg(expected.size));

    const std::unique_ptr<ZSTD_DCtx, DCtxFree> context(ZSTD_createDCtx());
    if (!context)
        return fail(MivoTr::tr("out of memory", "reason"));
    ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, MaxWindowLog);
    ZSTD_DCtx_refPrefix(context.get(), base.data(), size_t(base.size()));

    // Written in pieces as it is made, so that a full disk is a failed write (a mapped result
    // would end the process instead), and hashed on the way.
    QFile out(output);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fail(out.errorString());
    const auto failOut = [&out, this](const QString &text) {
        out.close();
        out.remove();
        return fail(text);
    };
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    const std::unique_ptr<uchar[]> piece(new uchar[OutputPiece]);
    ZSTD_inBuffer in {patch.data(), size_t(patch.size()), 0};
    qint64 made = 0;
    size_t left = 1;
    while (left != 0) {
        ZSTD_outBuffer result {piece.get(), size_t(OutputPiece), 0};
        left = ZSTD_decompressStream(context.get(), &result, &in);
        if (ZSTD_isError(left))
            return failOut(MivoTr::tr("the patch is damaged (%1)", "reason")
                               .arg(QString::fromLatin1(ZSTD_getErrorName(left))));
        made += qint64(result.pos);
        if (made > expected.size)
            return failOut(
                MivoTr::tr("the patch makes more than the %1 bytes the package names", "reason")
                    .arg(expected.size));
        // A write cut short (the disk filled up) is tried again for the rest, which then says why.
        for (qint64 written = 0; written < qint64(result.pos);) {
            const qint64 n = out.write(reinterpret_cast<const char *>(piece.get()) + written,
                                       qint64(result.pos) - written);
            if (n <= 0)
                return failOut(out.errorString());
            written += n;
        }
        crypto_hash_sha256_update(&state, piece.get(), result.pos);
        // The whole patch was read and nothing more comes out, yet the frame is not complete.
        if (left != 0 && in.pos == in.size && result.pos == 0)
            return failOut(MivoTr::tr("the patch is damaged", "reason"));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    if (made != expected.size)
        return failOut(MivoTr::tr("the patch makes %1 bytes, the package names %2", "reason")
                           .arg(made)
                           .arg(expected.size));
    if (QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex()
        != expected.sha256.toLower())
        return failOut(MivoTr::tr("the patched file is not the one the package names", "reason"));
    if (!out.flush())
        return failOut(out.errorString());
    out.close();
    return true;
}
