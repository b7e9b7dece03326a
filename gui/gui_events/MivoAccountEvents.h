/*
 * Declares the events through which the GUI learns about an account: logging in or out, a presence
 * change, a received avatar, reconnecting, and being enabled or disabled. Each class carries a
 * fixed EventType constant that its constructor hands to QEvent, so a receiver tells them apart by
 * type(). All of them hold a bare MivoAccountConnection pointer; the logged-in event also holds
 * copies of two ids and a flag.
 */
#pragma once

#include "mivo_gui_events_export.h"

#include <QEvent>
#include <QString>

// A forward declaration is enough because the events only hold pointers to the account.
class MivoAccountConnection;

// Notifications about one account. The events point at the account and never own it.

class MIVO_GUI_EVENTS_EXPORT MivoAccountLoggedInEvent : public QEvent
{
public:
    // Each event class here has its own value, which must stay distinct from every other custom
    // event type a receiver may get.
    static constexpr QEvent::Type EventType = QEvent::Type(1303);

    // Keeps the account's protocol and user id as they are now; account must be valid.
    MivoAccountLoggedInEvent(MivoAccountConnection *account, bool loggedIn);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountLoggedInEvent)

    MivoAccountConnection *getAccount() const;
    QString getProtocolId() const;
    QString getAccountId() const;
    bool loggedIn() const;

private:
    MivoAccountConnection *account;
    // Both ids are copies taken at construction, so they stay as they were even if the account
    // changes later.
    QString protocolId;
    QString accountId;
    bool isLoggedIn;
};

class MIVO_GUI_EVENTS_EXPORT MivoAccountPresenceChangedEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1304);

    // explicit stops a bare account pointer from turning into an event by implicit conversion.
    explicit MivoAccountPresenceChangedEvent(MivoAccountConnection *account);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountPresenceChangedEvent)
    MivoAccountConnection *getAccount() const;

private:
    MivoAccountConnection *account;
};

class MIVO_GUI_EVENTS_EXPORT MivoAccountAvatarReceivedEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1309);

    explicit MivoAccountAvatarReceivedEvent(MivoAccountConnection *account);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountAvatarReceivedEvent)
    MivoAccountConnection *getAccount() const;

private:
    MivoAccountConnection *account;
};

class MIVO_GUI_EVENTS_EXPORT MivoAccountReconnectingEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1310);

    explicit MivoAccountReconnectingEvent(MivoAccountConnection *account);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountReconnectingEvent)
    MivoAccountConnection *getAccount() const;

private:
    MivoAccountConnection *account;
};

class MIVO_GUI_EVENTS_EXPORT MivoAccountEnabled : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1311);

    explicit MivoAccountEnabled(MivoAccountConnection *account);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountEnabled)
    MivoAccountConnection *getAccount() const;

private:
    MivoAccountConnection *account;
};

class MIVO_GUI_EVENTS_EXPORT MivoAccountDisabled : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1312);

    explicit MivoAccountDisabled(MivoAccountConnection *account);
    MIVO_EVENT_VALUE_SEMANTICS(MivoAccountDisabled)
    MivoAccountConnection *getAccount() const;

private:
    MivoAccountConnection *account;
};
