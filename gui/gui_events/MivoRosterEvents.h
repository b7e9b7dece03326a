/*
 * Declares two roster events, types 1505 and 1507. One carries a show flag read through getShow().
 * The other has no members, so its type alone is the whole message.
 */
#pragma once

#include "mivo_gui_events_export.h"

#include <QEvent>

class MIVO_GUI_EVENTS_EXPORT MivoShowRosterEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1505);

    explicit MivoShowRosterEvent(bool show);
    MIVO_EVENT_VALUE_SEMANTICS(MivoShowRosterEvent)
    bool getShow();

private:
    bool show;
};

class MIVO_GUI_EVENTS_EXPORT MivoUpdateRosterFiltersEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1507);

    MivoUpdateRosterFiltersEvent();
    MIVO_EVENT_VALUE_SEMANTICS(MivoUpdateRosterFiltersEvent)
};
