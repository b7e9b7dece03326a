/*
 * Defines the roster events: one carries a show flag, and the other carries nothing beyond its
 * type.
 */
#include "MivoRosterEvents.h"

MivoShowRosterEvent::MivoShowRosterEvent(bool show)
    : QEvent(EventType)
    , show(show)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoShowRosterEvent)

bool MivoShowRosterEvent::getShow()
{
    return show;
}

MivoUpdateRosterFiltersEvent::MivoUpdateRosterFiltersEvent()
    : QEvent(EventType)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoUpdateRosterFiltersEvent)
