/*
 * Builds the XML answer of an update server and runs one update query against it. answerFor()
 * writes one request per offer, always at version 2.0, adding size and sha256 only when they are
 * set. offerUpdates() writes a fake messenger under the test root, serves the answer and returns
 * the engine's result.
 */
#include "MivoTestEngine.h"

#include "MivoTestSupport.h"
#include "MivoTestUpdateServer.h"
#include "MivoUpdaterEngine.h"

namespace MivoTest {

QByteArray answerFor(const QList<Offer> &offers)
{
    QByteArray answer = "<answer>";
    for (const Offer &offer : offers)
        answer += "<request project='" + offer.project + "' name='" + offer.name + "' type='"
            + offer.type + "'><version>2.0</version><description>" + offer.name
            + " update</description><changelog>fixes</changelog><link>"
            + QString::fromLatin1(offer.link).toHtmlEscaped().toLatin1() + "</link>"
            + (offer.size.isEmpty() ? QByteArray() : "<size>" + offer.size + "</size>")
            + (offer.sha256.isEmpty() ? QByteArray() : "<sha256>" + offer.sha256 + "</sha256>")
            + "</request>";
    return answer + "</answer>";
}

bool offerUpdates(MivoUpdaterEngine &engine, const QList<Offer> &offers)
{
    writeFakeMessenger(root(), "<s><update/></s>");
    MivoTestUpdateServer server({{0, answerFor(offers)}});
    engine.setUpdateServer(server.address());
    engine.setQueryTimeouts(5000, 5000, 5000);
    return engine.checkForUpdates();
}

} // namespace MivoTest
