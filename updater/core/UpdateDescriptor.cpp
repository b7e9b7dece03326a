#include "UpdateDescriptor.h"

UpdateDescriptor::UpdateDescriptor(const QByteArray &project, const QByteArray &name,
                                   const QByteArray &type, const QByteArray &version,
                                   const QByteArray &description, const QByteArray &copyrights,
                                   const QByteArray &author, const QByteArray &webpage,
                                   const QByteArray &email, const QByteArray &changelog,
                                   const QByteArray &link, bool critical, quint32 timestamp)
    : ComponentDescriptor(project, name, type, version, description, copyrights, author, webpage,
                          email)
    , m_changelog(changelog)
    , m_link(link)
    , m_critical(critical)
    , m_timestamp(timestamp)
{ }
