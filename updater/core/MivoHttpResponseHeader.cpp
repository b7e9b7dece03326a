/*
 * Holds one reply's status line and fields and searches the stored pairs in order, comparing names
 * without regard to case, so the first field of a name wins. contentLength splits a Content-Length
 * list and settles on one value with the help of the lengths of the redirect answers before it.
 */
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
    if (!hasKey("Content-Length"))
        return -1;
    QList<qint64> values;
    for (const QByteArray &part : value("Content-Length").split(',')) {
        const QByteArray digits = part.trimmed();
        bool ok = false;
        const qint64 length = digits.toLongLong(&ok);
        // Digits only: no sign, no blank, no hexadecimal.
        if (!ok || digits.isEmpty() || digits.front() < '0' || digits.front() > '9')
            return -1;
        // Repeats collapse, so "979, 979" is one value, not two.
        if (!values.contains(length))
            values.append(length);
    }
    // A redirect's length is dropped only when the values differ: "48, 979" after a redirect of 48
    // leaves 979.
    if (values.size() > 1) {
        for (qint64 earlier : m_redirectLengths)
            values.removeOne(earlier);
    }
    // If no value is left, or two or more still remain, the length is unknown and the result is
    // -1.
    return values.size() == 1 ? values.first() : -1;
}
