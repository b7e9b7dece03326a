/*
 * Defines the two read-state events. Each one stores its own copy of the buddy and returns it by
 * value, and each gets copy, assignment and clone from the shared macro.
 */
#include "MivoMessageEvents.h"

MivoReadMessageEvent::MivoReadMessageEvent(MivoBuddy buddy)
    : QEvent(EventType)
    , buddy(buddy)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoReadMessageEvent)

MivoBuddy MivoReadMessageEvent::getBuddy() const
{
    return buddy;
}

MivoUnreadMessageEvent::MivoUnreadMessageEvent(MivoBuddy buddy)
    : QEvent(EventType)
    , buddy(buddy)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoUnreadMessageEvent)

MivoBuddy MivoUnreadMessageEvent::getBuddy() const
{
    return buddy;
}
