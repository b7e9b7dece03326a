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
    bool hasContentLength() const { return hasKey("Content-Length"); }
    qint64 contentLength() const;

private:
    int m_statusCode = 0;
    QByteArray m_reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> m_fields;
};

Q_DECLARE_METATYPE(MivoHttpResponseHeader)
