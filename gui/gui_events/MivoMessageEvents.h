/*
 * Declares two events, types 1313 and 1314, that report a buddy's message as read or unread. Each
 * holds a MivoBuddy by value behind a const getter, with public copy, assignment and clone
 * declared by the shared macro.
 */
#pragma once

#include "mivo_gui_events_export.h"

#include "MivoDataTypes.h"

#include <QEvent>

// A message from a buddy was read, or became unread.

class MIVO_GUI_EVENTS_EXPORT MivoReadMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1313);

    explicit MivoReadMessageEvent(MivoBuddy buddy);
    MIVO_EVENT_VALUE_SEMANTICS(MivoReadMessageEvent)
    MivoBuddy getBuddy() const;

private:
    MivoBuddy buddy;
};

class MIVO_GUI_EVENTS_EXPORT MivoUnreadMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1314);

    explicit MivoUnreadMessageEvent(MivoBuddy buddy);
    MIVO_EVENT_VALUE_SEMANTICS(MivoUnreadMessageEvent)
    MivoBuddy getBuddy() const;

private:
    MivoBuddy buddy;
};
