#include "UpdateDescriptor.h"

qint64 UpdateDescriptor::expectedSize() const
{
    // Digits only: no sign, no blanks, no leading "0x"; 18 digits always fit in 64 bits.
    const QByteArray &text = m_package.size;
    if (text.isEmpty() || text.size() > 18)
        return -1;
    for (const char c : text)
        if (c < '0' || c > '9')
            return -1;
    return text.toLongLong();
}
