#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QPair>

// The status line and header fields of one HTTP reply.
class MivoHttpResponseHeader
{
public:
    MivoHttpResponseHeader() = default;
    MivoHttpResponseHeader(int statusCode, const QByteArray &reasonPhrase,
                           const QList<QPair<QByteArray, QByteArray>> &fields);

    bool isValid() const { return m_statusCode > 0; }
    int statusCode() const { return m_statusCode; }
    QByteArray reasonPhrase() const { return m_reasonPhrase; }

    // Field names compare without regard to case, as HTTP says.
    bool hasKey(const QByteArray &key) const;
    QByteArray value(const QByteArray &key) const;
    // The length of the body; -1 when the reply gives none, or none that can be trusted. A list
    // of values ("48, 979") comes from Qt joining the field of a redirect answer with the final
    // answer's: the final answer's value is taken when the redirect answers' values tell which
    // one it is, never 0 or a sum.
    bool hasContentLength() const { return contentLength() >= 0; }
    qint64 contentLength() const;
    // The Content-Length values of the redirect answers that led to this one.
    void setRedirectLengths(const QList<qint64> &lengths) { m_redirectLengths = lengths; }

private:
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_fields;
    QList<qint64> m_redirectLengths;
};

Q_DECLARE_METATYPE(MivoHttpResponseHeader)
