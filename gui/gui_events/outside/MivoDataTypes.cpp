/*
 * Defines the small value types that events carry. Buddies, name-value arguments and labelled
 * fields compare member by member, and their copy, assignment and destruction are defaulted but
 * defined out of line with the exported class. The account connection keeps a protocol id and uid
 * that setIdentity() can later replace, and the socket holds no state.
 */
#include "MivoDataTypes.h"

MivoBuddy::MivoBuddy(const QString &uid, const QString &name)
    : m_uid(uid)
    , m_name(name)
{ }
MivoBuddy::MivoBuddy(const MivoBuddy &other) = default;
MivoBuddy &MivoBuddy::operator=(const MivoBuddy &other) = default;
MivoBuddy::~MivoBuddy() = default;
bool MivoBuddy::operator==(const MivoBuddy &other) const
{
    // Both members must match: a buddy with uid "a" and name "Ann" differs from uid "a" with name
    // "Anna".
    return m_uid == other.m_uid && m_name == other.m_name;
}

MivoArg::MivoArg(const QString &name, const QVariant &value)
    : name(name)
    , value(value)
{ }
MivoArg::MivoArg(const MivoArg &other) = default;
MivoArg &MivoArg::operator=(const MivoArg &other) = default;
MivoArg::~MivoArg() = default;
bool MivoArg::operator==(const MivoArg &other) const
{
    // Equality of the values is decided by QVariant's own comparison.
    return name == other.name && value == other.value;
}

MivoField::MivoField(const QString &label, const QString &value)
    : label(label)
    , value(value)
{ }
MivoField::MivoField(const MivoField &other) = default;
MivoField &MivoField::operator=(const MivoField &other) = default;
MivoField::~MivoField() = default;
bool MivoField::operator==(const MivoField &other) const
{
    return label == other.label && value == other.value;
}

MivoAccountConnection::MivoAccountConnection(const QString &protocolId, const QString &uid)
    : m_protocolId(protocolId)
    , m_uid(uid)
{ }
MivoAccountConnection::~MivoAccountConnection() = default;
QString MivoAccountConnection::getProtocolId() const
{
    return m_protocolId;
}
QString MivoAccountConnection::getUid() const
{
    return m_uid;
}
// The getters are virtual, so a subclass may report an identity other than the one stored here.
void MivoAccountConnection::setIdentity(const QString &protocolId, const QString &uid)
{
    m_protocolId = protocolId;
    m_uid = uid;
}

MivoSocket::MivoSocket() = default;
MivoSocket::~MivoSocket() = default;
