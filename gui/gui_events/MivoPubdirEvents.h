#pragma once

#include "mivo_gui_events_export.h"

#include "MivoDataTypes.h"

#include <QEvent>
#include <QList>

// Results of a search in a protocol's public directory; the handler reads them directly.
class MIVO_GUI_EVENTS_EXPORT MivoPubdirSearchResultEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1305);

    explicit MivoPubdirSearchResultEvent(const QList<MivoArg> &results);
    MIVO_EVENT_VALUE_SEMANTICS(MivoPubdirSearchResultEvent)

    QList<MivoArg> results;
};
