#pragma once

#include <QByteArray>
#include <QXmlStreamReader>

// Collects the update server's answer as it arrives and tells when the bytes read so far form a
// complete document. Each byte is looked at once, however many pieces the answer comes in.
class MivoAnswerReader
{
public:
    enum State { Incomplete, Complete, Malformed, TooLarge };

    explicit MivoAnswerReader(qint64 maxSize = 16 * 1024 * 1024);

    State addData(const QByteArray &data);
    State state() const { return m_state; }
    const QByteArray &buffer() const { return m_buffer; }
    QString errorString() const { return m_errorString; }

private:
    QXmlStreamReader m_reader;
    QByteArray m_buffer;
    qint64 m_maxSize;
    int m_depth = 0;
    State m_state = Incomplete;
    QString m_errorString;
};
