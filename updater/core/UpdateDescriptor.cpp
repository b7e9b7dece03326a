#include "UpdateDescriptor.h"

UpdateDescriptor::UpdateDescriptor(const QByteArray &project, const QByteArray &name,
                                   const QByteArray &type, const QByteArray &version,
                                   const QByteArray &description, const QByteArray &copyrights,
                                   const QByteArray &author, const QByteArray &webpage,
                                   const QByteArray &email, const QByteArray &changelog,
                                   const QByteArray &link, bool critical, quint32 timestamp,
                                   const QByteArray &timestampText, const QByteArray &size,
                                   const QByteArray &sha256, const QByteArray &signature)
    : ComponentDescriptor(project, name, type, version, description, copyrights, author, webpage,
                          email)
    , m_changelog(changelog)
    , m_link(link)
    , m_critical(critical)
    , m_timestamp(timestamp)
    , m_timestampText(timestampText)
    , m_size(size)
    , m_sha256(sha256)
    , m_signature(signature)
{ }

qint64 UpdateDescriptor::expectedSize() const
{
    // Digits only: no sign, no blanks, no leading "0x"; 18 digits always fit in 64 bits.
    if (m_size.isEmpty() || m_size.size() > 18)
        return -1;
    for (const char c : m_size)
        if (c < '0' || c > '9')
            return -1;
    return m_size.toLongLong();
}
