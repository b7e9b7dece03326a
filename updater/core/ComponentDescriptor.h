/*
 * Holds one component's description as nine UTF-8 byte fields. They are set once through Fields
 * and read through matching accessors that return references, so no bytes are copied on read.
 */
#pragma once

#include <QByteArray>

// One installable component. Every field holds the UTF-8 bytes of a text.
class ComponentDescriptor
{
public:
    // A plain aggregate, so callers such as the answer reader can fill it field by field before
    // building the descriptor.
    struct Fields
    {
        QByteArray project;
        QByteArray name;
        QByteArray type;
        QByteArray version;
        QByteArray description;
        QByteArray copyrights;
        QByteArray author;
        QByteArray webpage;
        QByteArray email;
    };

    // A default-built descriptor has every field empty.
    ComponentDescriptor() = default;
    explicit ComponentDescriptor(const Fields &fields)
        : m_fields(fields)
    { }

    const QByteArray &project() const { return m_fields.project; }
    const QByteArray &name() const { return m_fields.name; }
    const QByteArray &type() const { return m_fields.type; }
    const QByteArray &version() const { return m_fields.version; }
    const QByteArray &description() const { return m_fields.description; }
    const QByteArray &copyrights() const { return m_fields.copyrights; }
    const QByteArray &author() const { return m_fields.author; }
    const QByteArray &webpage() const { return m_fields.webpage; }
    const QByteArray &email() const { return m_fields.email; }

private:
    Fields m_fields;
};
