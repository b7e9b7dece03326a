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
                     quint32 timestamp, const QByteArray &timestampText = QByteArray(),
                     const QByteArray &size = QByteArray(), const QByteArray &sha256 = QByteArray(),
                     const QByteArray &signature = QByteArray());

    const QByteArray &changelog() const { return m_changelog; }
    const QByteArray &link() const { return m_link; }
    bool critical() const { return m_critical; }
    quint32 timestamp() const { return m_timestamp; }

    // What the answer says about the package, each text exactly as the answer gives it (empty
    // when it gives none); MivoUpdateVerifier checks the downloaded file against them. The
    // timestamp's own text is kept because the signature covers the text, not the number.
    const QByteArray &timestampText() const { return m_timestampText; }
    const QByteArray &size() const { return m_size; }
    const QByteArray &sha256() const { return m_sha256; }
    const QByteArray &signature() const { return m_signature; }
    // The size as a number of bytes; -1 when the answer gives none or not a plain decimal number.
    qint64 expectedSize() const;

private:
    QByteArray m_changelog;
    QByteArray m_link;
    bool m_critical;
    quint32 m_timestamp;
    QByteArray m_timestampText;
    QByteArray m_size;
    QByteArray m_sha256;
    QByteArray m_signature;
};
