/*
 * Defines six account notification events. Each constructor passes its class's EventType to QEvent
 * and stores the account pointer, and the getters return the stored values unchanged. Only the
 * logged-in event reads the account while being built, copying its protocol id and uid; the other
 * five never touch the account.
 */
#include "MivoAccountEvents.h"

#include "MivoDataTypes.h"

// account is dereferenced here, so it must not be null at construction.
MivoAccountLoggedInEvent::MivoAccountLoggedInEvent(MivoAccountConnection *account, bool loggedIn)
    : QEvent(EventType)
    , account(account)
    , protocolId(account->getProtocolId())
    , accountId(account->getUid())
    , isLoggedIn(loggedIn)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountLoggedInEvent)

MivoAccountConnection *MivoAccountLoggedInEvent::getAccount() const
{
    return account;
}

// Returns the id copied in the constructor, not whatever the account reports now.
QString MivoAccountLoggedInEvent::getProtocolId() const
{
    return protocolId;
}

QString MivoAccountLoggedInEvent::getAccountId() const
{
    return accountId;
}

// The flag given at construction; the same event type reports both login and logout.
bool MivoAccountLoggedInEvent::loggedIn() const
{
    return isLoggedIn;
}

MivoAccountPresenceChangedEvent::MivoAccountPresenceChangedEvent(MivoAccountConnection *account)
    : QEvent(EventType)
    , account(account)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountPresenceChangedEvent)

MivoAccountConnection *MivoAccountPresenceChangedEvent::getAccount() const
{
    return account;
}

MivoAccountAvatarReceivedEvent::MivoAccountAvatarReceivedEvent(MivoAccountConnection *account)
    : QEvent(EventType)
    , account(account)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountAvatarReceivedEvent)

MivoAccountConnection *MivoAccountAvatarReceivedEvent::getAccount() const
{
    return account;
}

MivoAccountReconnectingEvent::MivoAccountReconnectingEvent(MivoAccountConnection *account)
    : QEvent(EventType)
    , account(account)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountReconnectingEvent)

MivoAccountConnection *MivoAccountReconnectingEvent::getAccount() const
{
    return account;
}

MivoAccountEnabled::MivoAccountEnabled(MivoAccountConnection *account)
    : QEvent(EventType)
    , account(account)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountEnabled)

MivoAccountConnection *MivoAccountEnabled::getAccount() const
{
    return account;
}

MivoAccountDisabled::MivoAccountDisabled(MivoAccountConnection *account)
    : QEvent(EventType)
    , account(account)
{ }

MIVO_DEFINE_EVENT_VALUE_SEMANTICS(MivoAccountDisabled)

MivoAccountConnection *MivoAccountDisabled::getAccount() const
{
    return account;
}
