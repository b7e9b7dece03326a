#include "MivoHttpResponseHeader.h"

MivoHttpResponseHeader::MivoHttpResponseHeader(int statusCode, const QByteArray &reasonPhrase,
                                               const QList<QPair<QByteArray, QByteArray>> &fields)
    : m_statusCode(statusCode)
    , m_reasonPhrase(reasonPhrase)
    , m_fields(fields)
{ }

bool MivoHttpResponseHeader::hasKey(const QByteArray &key) const
{
    for (const auto &field : m_fields)
        if (field.first.compare(key, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray MivoHttpResponseHeader::value(const QByteArray &key) const
{
    for (const auto &field : m_fields)
        if (field.first.compare(key, Qt::CaseInsensitive) == 0)
            return field.second;
    return QByteArray();
}

qint64 MivoHttpResponseHeader::contentLength() const
{
    bool ok = false;
    const qint64 length = value("Content-Length").trimmed().toLongLong(&ok);
    return ok && length >= 0 ? length : 0;
}
