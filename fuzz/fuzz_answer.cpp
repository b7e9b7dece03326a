// The update server's answer, arriving in pieces, read and turned into update descriptors.
#include "MivoAnswerReader.h"
#include "MivoUpdateQuery.h"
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
    const QVector<UpdateDescriptor *> updates = reader.takeDescriptors();
    if (reader.state() != MivoAnswerReader::Complete && !updates.isEmpty())
        std::abort();
    // However it was split, the answer reads the same as in one piece.
    if (reader.state() == MivoAnswerReader::Complete) {
        const QVector<UpdateDescriptor *> whole = MivoUpdateQuery::descriptorsFromAnswer(answer);
        if (whole.size() != updates.size())
            std::abort();
        qDeleteAll(whole);
    }
    for (const UpdateDescriptor *u : updates)
        if (u->critical() && u->name().isNull() && u->timestamp() == 0xdeadbeef)
            std::abort(); // keeps the fields read
    qDeleteAll(updates);
    return 0;
}
