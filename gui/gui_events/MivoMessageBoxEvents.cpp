/*
 * Defines the GUI's dialog requests: a standard message box, a box built from a list of fields,
 * confirmation of a socket's SSL certificate, and an authorization request for an account. The
 * first two derive from MivoWaitEvent, the last two straight from QEvent, each constructed with
 * its class's own EventType. The shorter constructors delegate to the full ones, filling in a
 * default MivoPluginAction or an empty set of buttons.
 */
#include "MivoMessageBoxEvents.h"

// defaultButton is stored as given, without being matched against buttons.
MivoMessageBoxEvent::MivoMessageBoxEvent(BoxType boxType, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton,
                                         MivoPluginAction action)
    : MivoWaitEvent(EventType)
    , boxType(boxType)
    , title(title)
    , text(text)
    , buttons(buttons)
    , defaultButton(defaultButton)
    , pluginAction(action)
{ }

// Delegates with a default-constructed MivoPluginAction, for callers that have no action to pass.
MivoMessageBoxEvent::MivoMessageBoxEvent(BoxType boxType, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton)
    : MivoMessageBoxEvent(boxType, title, text, buttons, defaultButton, MivoPluginAction())
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoMessageBoxEvent)

MivoCustomBoxEvent::MivoCustomBoxEvent(const QString &title, QList<MivoField> fields,
                                       QDialogButtonBox::StandardButtons buttons,
                                       MivoPluginAction action)
    : MivoWaitEvent(EventType)
    , pluginAction(action)
    , title(title)
    , fields(fields)
    , buttons(buttons)
{ }

// Delegates with an empty set of standard buttons.
MivoCustomBoxEvent::MivoCustomBoxEvent(const QString &title, QList<MivoField> fields,
                                       MivoPluginAction action)
    : MivoCustomBoxEvent(title, fields, QDialogButtonBox::StandardButtons(), action)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoCustomBoxEvent)

QString MivoCustomBoxEvent::getTitle()
{
    return title;
}

// Returns a copy of the list, so changes to it do not reach the event.
QList<MivoField> MivoCustomBoxEvent::getFields()
{
    return fields;
}

QDialogButtonBox::StandardButtons MivoCustomBoxEvent::getButtons()
{
    return buttons;
}

// Only the socket pointer is kept; nothing is read from the socket here.
MivoMessageBoxConfirmSslCertificateEvent::MivoMessageBoxConfirmSslCertificateEvent(
    MivoSocket *socket, MivoPluginAction action)
    : QEvent(EventType)
    , socket(socket)
    , pluginAction(action)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoMessageBoxConfirmSslCertificateEvent)

MivoMessageBoxRequestAuthorizationEvent::MivoMessageBoxRequestAuthorizationEvent(
    MivoAccountConnection *account, const QString &text, MivoPluginAction action)
    : QEvent(EventType)
    , account(account)
    , text(text)
    , pluginAction(action)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoMessageBoxRequestAuthorizationEvent)
