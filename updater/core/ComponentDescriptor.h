#pragma once

#include <QByteArray>

// One installable component. Every field holds the UTF-8 bytes of a text.
class ComponentDescriptor
{
public:
    ComponentDescriptor(const QByteArray &project, const QByteArray &name, const QByteArray &type,
                        const QByteArray &version, const QByteArray &description,
                        const QByteArray &copyrights, const QByteArray &author,
                        const QByteArray &webpage, const QByteArray &email);

    const QByteArray &project() const { return m_project; }
    const QByteArray &name() const { return m_name; }
    const QByteArray &type() const { return m_type; }
    const QByteArray &version() const { return m_version; }
    const QByteArray &description() const { return m_description; }
    const QByteArray &copyrights() const { return m_copyrights; }
    const QByteArray &author() const { return m_author; }
    const QByteArray &webpage() const { return m_webpage; }
    const QByteArray &email() const { return m_email; }

private:
    QByteArray m_project;
    QByteArray m_name;
    QByteArray m_type;
    QByteArray m_version;
    QByteArray m_description;
    QByteArray m_copyrights;
    QByteArray m_author;
    QByteArray m_webpage;
    QByteArray m_email;
};
