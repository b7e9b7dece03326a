/*
 * Constructs a descriptor from nine byte arrays, each of which initialises the member that carries
 * its name.
 */
#include "ComponentDescriptor.h"

ComponentDescriptor::ComponentDescriptor(const QByteArray &project, const QByteArray &name,
                                         const QByteArray &type, const QByteArray &version,
                                         const QByteArray &description,
                                         const QByteArray &copyrights, const QByteArray &author,
                                         const QByteArray &webpage, const QByteArray &email)
    : m_project(project)
    , m_name(name)
    , m_type(type)
    , m_version(version)
    , m_description(description)
    , m_copyrights(copyrights)
    , m_author(author)
    , m_webpage(webpage)
    , m_email(email)
{ }
