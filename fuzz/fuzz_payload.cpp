// The messenger's output, cut into the query sent to the update server.
#include "MivoUpdateQuery.h"

#include <QString>

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray output(reinterpret_cast<const char *>(data), qsizetype(size));
    const QByteArray payload = MivoUpdateQuery::payloadFromOutput(output);
    if (payload.isEmpty())
        return 0;
    // Always the markers around valid UTF-8, never more than each byte encoded twice.
    if (!payload.startsWith("<s>") || !payload.endsWith("</s>")
        || QString::fromUtf8(payload).toUtf8() != payload || payload.size() > 2 * output.size() + 7)
        std::abort();
    // Every installed component comes from a "<component " of its own.
    const QVector<ComponentDescriptor> installed = MivoUpdateQuery::installedComponents(payload);
    if (installed.size() > payload.count("<component "))
        std::abort();
    return 0;
}
