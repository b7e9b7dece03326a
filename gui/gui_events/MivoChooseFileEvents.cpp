/*
 * Defines the file chooser requests. MivoChooseFileEvent stores the plug-in action, caption,
 * folder and filter, and each of the four request classes pairs it with a MivoWaitEvent built from
 * the class's own EventType. The request constructors only forward their arguments; the folder
 * request passes an empty QString as filter, so its getFilter returns a null string.
 */
#include "MivoChooseFileEvents.h"

MivoChooseFileEvent::MivoChooseFileEvent(MivoPluginAction action, const QString &caption,
                                         const QString &dir, const QString &filter)
    : pluginAction(action)
    , caption(caption)
    , dir(dir)
    , filter(filter)
{ }

// Copy, assignment and destruction are defaulted out of line and act member by member on the
// action and the three strings.
MivoChooseFileEvent::MivoChooseFileEvent(const MivoChooseFileEvent &other) = default;
MivoChooseFileEvent &MivoChooseFileEvent::operator=(const MivoChooseFileEvent &other) = default;
MivoChooseFileEvent::~MivoChooseFileEvent() = default;

// None of the getters is const, so they cannot be called through a const reference or pointer.
MivoPluginAction MivoChooseFileEvent::getAction()
{
    return pluginAction;
}

QString MivoChooseFileEvent::getCaption()
{
    return caption;
}

QString MivoChooseFileEvent::getDir()
{
    return dir;
}

QString MivoChooseFileEvent::getFilter()
{
    return filter;
}

// Bases are initialised in declaration order, MivoWaitEvent first, which matches the order written
// here.
MivoChooseFileToOpenEvent::MivoChooseFileToOpenEvent(MivoPluginAction action,
                                                     const QString &caption, const QString &dir,
                                                     const QString &filter)
    : MivoWaitEvent(EventType)
    , MivoChooseFileEvent(action, caption, dir, filter)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoChooseFileToOpenEvent)

MivoChooseFilesToOpenEvent::MivoChooseFilesToOpenEvent(MivoPluginAction action,
                                                       const QString &caption, const QString &dir,
                                                       const QString &filter)
    : MivoWaitEvent(EventType)
    , MivoChooseFileEvent(action, caption, dir, filter)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoChooseFilesToOpenEvent)

MivoChooseFileToSaveEvent::MivoChooseFileToSaveEvent(MivoPluginAction action,
                                                     const QString &caption, const QString &dir,
                                                     const QString &filter)
    : MivoWaitEvent(EventType)
    , MivoChooseFileEvent(action, caption, dir, filter)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoChooseFileToSaveEvent)

MivoChooseDirectoryEvent::MivoChooseDirectoryEvent(MivoPluginAction action, const QString &caption,
                                                   const QString &dir)
    : MivoWaitEvent(EventType)
    , MivoChooseFileEvent(action, caption, dir, QString())
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoChooseDirectoryEvent)
