// The update server's answer, arriving in pieces, read and turned into update descriptors.
#include "MivoAnswerReader.h"
#include "MivoUpdateVerifier.h"
#include "UpdateDescriptor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte sets how the answer is split into reads.
    const int piece = 1 + data[0] % 64;
    const QByteArray answer(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    constexpr qint64 cap = 256 * 1024;
    MivoAnswerReader reader(cap);
    for (qsizetype at = 0; at < answer.size() && reader.state() == MivoAnswerReader::Incomplete;
         at += piece)
        reader.addData(answer.mid(at, piece));
    if (reader.size() > cap)
        std::abort();
    const QVector<UpdateDescriptor> updates = reader.takeDescriptors();
    if (reader.state() != MivoAnswerReader::Complete && !updates.isEmpty())
        std::abort();
    // However it was split, a complete answer reads the same as in one piece. (Bytes after the
    // document's end that are no valid UTF-8 can make Qt's reader refuse the read that holds
    // them; a split that ends the document before them accepts it.)
    if (reader.state() == MivoAnswerReader::Complete) {
        MivoAnswerReader whole(answer.size());
        whole.addData(answer);
        const QVector<UpdateDescriptor> again = whole.takeDescriptors();
        if (whole.state() == MivoAnswerReader::Complete && again.size() != updates.size())
            std::abort();
        for (int i = 0; i < again.size() && again.size() == updates.size(); ++i)
            if (again.at(i).name() != updates.at(i).name()
                || again.at(i).version() != updates.at(i).version())
                std::abort();
    }
    // A key nobody holds: no answer can carry a signature that it verifies.
    MivoUpdateVerifier verifier({QByteArray(32, 'k')});
    const QVector<ComponentDescriptor> installed
        = {ComponentDescriptor({{}, {}, {}, "1.0", {}, {}, {}, {}, {}})};
    for (const UpdateDescriptor &update : updates) {
        const UpdateDescriptor *u = &update;
        if (u->critical() && u->name().isNull() && u->timestamp() == 0xdeadbeef)
            std::abort(); // keeps the fields read
        if (!MivoUpdateVerifier::statement(*u).startsWith("mivo-update-2\n"))
            std::abort();
        const qint64 expected = u->expectedSize();
        if (expected < -1 || (expected >= 0 && u->size().toLongLong() != expected))
            std::abort();
        // The comparison is antisymmetric wherever it is defined.
        int forward = 0, backward = 0;
        const bool comparable
            = MivoUpdateVerifier::compareVersions(u->version(), u->timestampText(), &forward);
        if (comparable
                != MivoUpdateVerifier::compareVersions(u->timestampText(), u->version(), &backward)
            || (comparable && forward != -backward))
            std::abort();
        if (verifier.check(*u, QStringLiteral("/nonexistent/package.zip"), installed)
            || verifier.refusal() != MivoUpdateVerifier::NotSigned)
            std::abort();
    }
    return 0;
}
