/*
 * Declares the event of type 1301 that reports one protocol plug-in's load result: its name and a
 * success flag, read through protocolName() and loaded().
 */
#pragma once

#include "mivo_gui_events_export.h"

#include <QEvent>
#include <QString>

// A protocol plug-in was loaded, or failed to load.
class MIVO_GUI_EVENTS_EXPORT MivoProtocolLoadedEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1301);

    MivoProtocolLoadedEvent(const QString &name, bool loaded);
    MIVO_EVENT_VALUE_SEMANTICS(MivoProtocolLoadedEvent)

    QString protocolName() const;
    bool loaded() const;

private:
    QString protocol;
    bool isLoaded;
};
