#pragma once

#include "ComponentDescriptor.h"

// One update that the update server offers: the component it replaces, its texts for the user and
// the link of its package.
class UpdateDescriptor : public ComponentDescriptor
{
public:
    // What the answer says about the package, each text exactly as the answer gives it (empty
    // when it gives none); MivoUpdateVerifier checks the downloaded file against them. The
    // timestamp's own text is kept because the signature covers the text, not the number.
    struct Package
    {
        QByteArray changelog;
        QByteArray link;
        bool critical = false;
        quint32 timestamp = 0;
        QByteArray timestampText;
        QByteArray size;
        QByteArray sha256;
        QByteArray signature;
        // The version the package was built on, which must be the installed one; empty for a
        // full package, which installs over any earlier release it was built for.
        QByteArray base;
    };

    UpdateDescriptor() = default;
    UpdateDescriptor(const ComponentDescriptor::Fields &component, const Package &package)
        : ComponentDescriptor(component)
        , m_package(package)
    { }

    const QByteArray &changelog() const { return m_package.changelog; }
    const QByteArray &link() const { return m_package.link; }
    bool critical() const { return m_package.critical; }
    quint32 timestamp() const { return m_package.timestamp; }
    const QByteArray &timestampText() const { return m_package.timestampText; }
    const QByteArray &size() const { return m_package.size; }
    const QByteArray &sha256() const { return m_package.sha256; }
    const QByteArray &signature() const { return m_package.signature; }
    const QByteArray &base() const { return m_package.base; }
    // The size as a number of bytes; -1 when the answer gives none or not a plain decimal number.
    qint64 expectedSize() const;

private:
    Package m_package;
};
