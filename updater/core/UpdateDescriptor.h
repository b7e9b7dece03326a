#pragma once

#include "ComponentDescriptor.h"

// One update that the update server offers: the component it replaces, its texts for the user and
// the link of its package.
class UpdateDescriptor : public ComponentDescriptor
{
public:
    UpdateDescriptor(const QByteArray &project, const QByteArray &name, const QByteArray &type,
                     const QByteArray &version, const QByteArray &description,
                     const QByteArray &copyrights, const QByteArray &author,
                     const QByteArray &webpage, const QByteArray &email,
                     const QByteArray &changelog, const QByteArray &link, bool critical,
                     quint32 timestamp);

    const QByteArray &changelog() const { return m_changelog; }
    const QByteArray &link() const { return m_link; }
    bool critical() const { return m_critical; }
    quint32 timestamp() const { return m_timestamp; }

private:
    QByteArray m_changelog;
    QByteArray m_link;
    bool m_critical;
    quint32 m_timestamp;
};
