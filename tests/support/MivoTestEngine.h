#pragma once

#include <QByteArray>
#include <QList>

class MivoUpdaterEngine;

namespace MivoTest {

struct Offer
{
    QByteArray name;
    QByteArray link;
    QByteArray type = "plugin";
    QByteArray project = "mivo";
    QByteArray size = QByteArray(); // the package's size as the answer declares it; none when empty
    QByteArray sha256 = QByteArray(); // the package's digest in hex as the answer declares it
};

// The answer document of an update server that offers these updates.
QByteArray answerFor(const QList<Offer> &offers);

// Fills the engine's list of updates the way the program does: through a query against a
// stand-in messenger and update server. Returns whether the query succeeded.
bool offerUpdates(MivoUpdaterEngine &engine, const QList<Offer> &offers);

} // namespace MivoTest
