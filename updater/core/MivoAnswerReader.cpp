#include "MivoAnswerReader.h"

MivoAnswerReader::MivoAnswerReader(qint64 maxSize)
    : m_maxSize(maxSize)
{
    m_reader.setNamespaceProcessing(false);
}

MivoAnswerReader::State MivoAnswerReader::addData(const QByteArray &data)
{
    if (m_state != Incomplete)
        return m_state;
    if (m_buffer.size() + data.size() > m_maxSize) {
        m_state = TooLarge;
        m_errorString = QStringLiteral("answer larger than %1 bytes").arg(m_maxSize);
        return m_state;
    }
    m_buffer += data;
    m_reader.addData(data);
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++m_depth;
        } else if (token == QXmlStreamReader::EndElement && --m_depth == 0) {
            // The root element is closed: the document is complete.
            m_state = Complete;
            return m_state;
        }
    }
    if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError
        && m_reader.error() != QXmlStreamReader::NoError) {
        // No further bytes can make a well-formed document of this one, an entity expansion
        // beyond the reader's limit included.
        m_state = Malformed;
        m_errorString = m_reader.errorString();
    }
    return m_state;
}
