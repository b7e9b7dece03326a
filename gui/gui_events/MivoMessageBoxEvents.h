/*
 * Declares four event types that carry a request to ask the user something on a plug-in's behalf:
 * a standard message box, a dialog of labelled fields, confirming a socket's SSL certificate, and
 * authorizing an account. The first two derive from MivoWaitEvent, so each one gets a request id
 * when it is constructed. The last two derive straight from QEvent and only point at the socket or
 * account they concern. Each class has its own type number, from 1401 to 1404, and declares public
 * copy, assignment and clone through the shared macro, so it can be copied through a QEvent
 * pointer.
 */
#pragma once

#include "mivo_gui_events_export.h"

#include "MivoDataTypes.h"
#include "MivoPluginAction.h"
#include "MivoWaitEvent.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QList>
#include <QMessageBox>
#include <QString>

// Requests for the interface to ask the user something on a plug-in's behalf. The handler reads
// the members of these events directly.

class MIVO_GUI_EVENTS_EXPORT MivoMessageBoxEvent : public MivoWaitEvent
{
public:
    // The receiver tells events apart only by this number, so no other event class may use 1402.
    static constexpr QEvent::Type EventType = QEvent::Type(1402);
    enum BoxType { Information, Question, Warning, Critical };

    MivoMessageBoxEvent(BoxType boxType, const QString &title, const QString &text,
                        QMessageBox::StandardButtons buttons,
                        QMessageBox::StandardButton defaultButton, MivoPluginAction action);
    MivoMessageBoxEvent(BoxType boxType, const QString &title, const QString &text,
                        QMessageBox::StandardButtons buttons,
                        QMessageBox::StandardButton defaultButton);
    MIVO_EVENT_VALUE_SEMANTICS(MivoMessageBoxEvent)

    BoxType boxType;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton;
    // Tells the receiver which plug-in action should get the user's answer.
    MivoPluginAction pluginAction;
};

// A dialog built from fields.
class MIVO_GUI_EVENTS_EXPORT MivoCustomBoxEvent : public MivoWaitEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1403);

    MivoCustomBoxEvent(const QString &title, QList<MivoField> fields,
                       QDialogButtonBox::StandardButtons buttons, MivoPluginAction action);
    MivoCustomBoxEvent(const QString &title, QList<MivoField> fields, MivoPluginAction action);
    MIVO_EVENT_VALUE_SEMANTICS(MivoCustomBoxEvent)

    QString getTitle();
    QList<MivoField> getFields();
    QDialogButtonBox::StandardButtons getButtons();

    // Public, unlike title, fields and buttons, which are read only through their getters.
    MivoPluginAction pluginAction;

private:
    QString title;
    QList<MivoField> fields;
    QDialogButtonBox::StandardButtons buttons;
};

class MIVO_GUI_EVENTS_EXPORT MivoMessageBoxConfirmSslCertificateEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1404);

    MivoMessageBoxConfirmSslCertificateEvent(MivoSocket *socket, MivoPluginAction action);
    MIVO_EVENT_VALUE_SEMANTICS(MivoMessageBoxConfirmSslCertificateEvent)

    MivoSocket *socket;
    MivoPluginAction pluginAction;
};

class MIVO_GUI_EVENTS_EXPORT MivoMessageBoxRequestAuthorizationEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1401);

    MivoMessageBoxRequestAuthorizationEvent(MivoAccountConnection *account, const QString &text,
                                            MivoPluginAction action);
    MIVO_EVENT_VALUE_SEMANTICS(MivoMessageBoxRequestAuthorizationEvent)

    MivoAccountConnection *account;
    QString text;
    MivoPluginAction pluginAction;
};
