/*
 * Declares one plain data class with what every file chooser needs, and four requests that inherit
 * from both MivoWaitEvent and that class: open one file, open several, save a file, choose a
 * folder. The requests add nothing but an EventType and a constructor, so a receiver tells them
 * apart by type() and reads the chooser data through the shared getters.
 */
#pragma once

#include "mivo_gui_events_export.h"

#include "MivoPluginAction.h"
#include "MivoWaitEvent.h"

#include <QString>

// What every file chooser request carries. Never an event by itself.
class MIVO_GUI_EVENTS_EXPORT MivoChooseFileEvent
{
public:
    // For a folder request filter arrives as an empty string.
    MivoChooseFileEvent(MivoPluginAction action, const QString &caption, const QString &dir,
                        const QString &filter);
    MivoChooseFileEvent(const MivoChooseFileEvent &other);
    MivoChooseFileEvent &operator=(const MivoChooseFileEvent &other);
    ~MivoChooseFileEvent();

    // Each getter returns a copy of the stored value.
    MivoPluginAction getAction();
    QString getCaption();
    QString getDir();
    QString getFilter();

private:
    MivoPluginAction pluginAction;
    QString caption;
    QString dir;
    QString filter;
};

// MivoWaitEvent is listed first, so it is constructed before the chooser data.
class MIVO_GUI_EVENTS_EXPORT MivoChooseFileToOpenEvent : public MivoWaitEvent,
                                                         public MivoChooseFileEvent
{
public:
    // Differs from the values of the other three requests in this file.
    static constexpr QEvent::Type EventType = QEvent::Type(10005);

    MivoChooseFileToOpenEvent(MivoPluginAction action, const QString &caption, const QString &dir,
                              const QString &filter);
    MIVO_EVENT_VALUE_SEMANTICS(MivoChooseFileToOpenEvent)
};

class MIVO_GUI_EVENTS_EXPORT MivoChooseFilesToOpenEvent : public MivoWaitEvent,
                                                          public MivoChooseFileEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(10006);

    MivoChooseFilesToOpenEvent(MivoPluginAction action, const QString &caption, const QString &dir,
                               const QString &filter);
    MIVO_EVENT_VALUE_SEMANTICS(MivoChooseFilesToOpenEvent)
};

class MIVO_GUI_EVENTS_EXPORT MivoChooseFileToSaveEvent : public MivoWaitEvent,
                                                         public MivoChooseFileEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(10007);

    MivoChooseFileToSaveEvent(MivoPluginAction action, const QString &caption, const QString &dir,
                              const QString &filter);
    MIVO_EVENT_VALUE_SEMANTICS(MivoChooseFileToSaveEvent)
};

class MIVO_GUI_EVENTS_EXPORT MivoChooseDirectoryEvent : public MivoWaitEvent,
                                                        public MivoChooseFileEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(10008);

    // Takes no filter; the base stores an empty one.
    MivoChooseDirectoryEvent(MivoPluginAction action, const QString &caption, const QString &dir);
    MIVO_EVENT_VALUE_SEMANTICS(MivoChooseDirectoryEvent)
};
