/*
 * Declares the data types the event library depends on. MivoBuddy, MivoArg and MivoField are
 * copyable values whose two members both take part in equality. MivoArg and MivoField expose their
 * members publicly, while MivoBuddy uses getters. MivoAccountConnection and MivoSocket have
 * virtual destructors and reach events only as raw pointers.
 */
#pragma once

#include "mivo_outside_export.h"

#include <QString>
#include <QVariant>

// Stand-ins for the messenger's data library: the least that the event library needs of each.

class MIVO_DATA_EXPORT MivoBuddy
{
public:
    // Both arguments default to empty, so a buddy can be built with no arguments, as an empty
    // member or list element.
    MivoBuddy(const QString &uid = QString(), const QString &name = QString());
    MivoBuddy(const MivoBuddy &other);
    MivoBuddy &operator=(const MivoBuddy &other);
    virtual ~MivoBuddy();
    QString uid() const { return m_uid; }
    QString name() const { return m_name; }
    bool operator==(const MivoBuddy &other) const;

private:
    QString m_uid;
    QString m_name;
};

class MIVO_DATA_EXPORT MivoArg
{
public:
    MivoArg(const QString &name = QString(), const QVariant &value = QVariant());
    MivoArg(const MivoArg &other);
    MivoArg &operator=(const MivoArg &other);
    ~MivoArg();
    bool operator==(const MivoArg &other) const;
    QString name;
    QVariant value;
};

class MIVO_DATA_EXPORT MivoField
{
public:
    MivoField(const QString &label = QString(), const QString &value = QString());
    MivoField(const MivoField &other);
    MivoField &operator=(const MivoField &other);
    ~MivoField();
    bool operator==(const MivoField &other) const;
    QString label;
    QString value;
};

// One account of a protocol plug-in.
class MIVO_DATA_EXPORT MivoAccountConnection
{
public:
    // There is no default constructor, so both ids must be given, though either may be empty.
    MivoAccountConnection(const QString &protocolId, const QString &uid);
    virtual ~MivoAccountConnection();
    virtual QString getProtocolId() const;
    virtual QString getUid() const;
    void setIdentity(const QString &protocolId, const QString &uid);

private:
    QString m_protocolId;
    QString m_uid;
};

// A plug-in's network connection; events only point at it.
class MIVO_DATA_EXPORT MivoSocket
{
public:
    MivoSocket();
    virtual ~MivoSocket();
};
