/*
 * Defines the search-result event, which stores its own copy of the result list.
 */
#include "MivoPubdirEvents.h"

MivoPubdirSearchResultEvent::MivoPubdirSearchResultEvent(const QList<MivoArg> &results)
    : QEvent(EventType)
    , results(results)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoPubdirSearchResultEvent)
