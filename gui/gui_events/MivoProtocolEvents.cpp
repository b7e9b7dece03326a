/*
 * Defines the protocol-loaded event, which stores the protocol's name and whether loading
 * succeeded, and returns both through const getters.
 */
#include "MivoProtocolEvents.h"

MivoProtocolLoadedEvent::MivoProtocolLoadedEvent(const QString &name, bool loaded)
    : QEvent(EventType)
    , protocol(name)
    , isLoaded(loaded)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoProtocolLoadedEvent)

QString MivoProtocolLoadedEvent::protocolName() const
{
    return protocol;
}

bool MivoProtocolLoadedEvent::loaded() const
{
    return isLoaded;
}
