#include "MivoAnswerReader.h"

#include "MivoTr.h"

namespace {
constexpr qsizetype PieceSize = 64 * 1024;
// Far more than any installation has components; it bounds the memory that an answer of many
// tiny elements would take (each descriptor costs some hundred bytes).
constexpr int MaxRequests = 65536;
// In the order of MivoAnswerReader::Field.
const char *const FieldNames[]
    = {"version", "description", "copyrights", "author", "webpage", "email",     "changelog",
       "link",    "critical",    "timestamp",  "size",   "sha256",  "signature", "base"};
} // namespace

MivoAnswerReader::MivoAnswerReader(qint64 maxSize)
    : m_maxSize(maxSize)
{
    static_assert(sizeof FieldNames / sizeof *FieldNames == FieldCount);
    m_reader.setNamespaceProcessing(false);
}

int MivoAnswerReader::fieldOf(QStringView name)
{
    for (int i = 0; i < FieldCount; ++i)
        if (name == QLatin1String(FieldNames[i]))
            return i;
    return -1;
}

MivoAnswerReader::State MivoAnswerReader::addData(const QByteArray &data)
{
    if (m_state != Incomplete)
        return m_state;
    if (m_size + data.size() > m_maxSize) {
        m_state = TooLarge;
        m_errorString = MivoTr::tr("answer larger than %1 bytes", "reason").arg(m_maxSize);
        return m_state;
    }
    m_size += data.size();
    // No XML document holds a NUL, and Qt's reader takes one differently depending on how the
    // bytes are split into reads: the bytes before it decide.
    const qsizetype nul = data.indexOf('\0');
    const qsizetype usable = nul < 0 ? data.size() : nul;
    // The reader decodes what it is given at once; in bounded pieces its buffers stay small
    // however large a read is.
    for (qsizetype at = 0; at < usable && m_state == Incomplete; at += PieceSize) {
        m_reader.addData(data.mid(at, qMin(PieceSize, usable - at)));
        parseAvailable();
    }
    if (nul >= 0 && m_state == Incomplete) {
        m_state = Malformed;
        m_errorString = MivoTr::tr("answer holds a NUL byte", "reason");
    }
    return m_state;
}

void MivoAnswerReader::parseAvailable()
{
    while (!m_reader.atEnd()) {
        switch (m_reader.readNext()) {
        case QXmlStreamReader::StartElement:
            flushText();
            startElement();
            if (m_state != Incomplete)
                return;
            break;
        case QXmlStreamReader::EndElement:
            flushText();
            endElement();
            if (m_depth == 0) {
                // The root element is closed: the document is complete.
                m_state = Complete;
                return;
            }
            break;
        case QXmlStreamReader::Characters:
            // A text may come in several pieces; whether it is only blanks is known at its end.
            m_text += m_reader.text();
            m_textHasData = m_textHasData || m_reader.isCDATA() || !m_reader.isWhitespace();
            break;
        default:
            break;
        }
    }
    if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError
        && m_reader.error() != QXmlStreamReader::NoError) {
        // No further bytes can make a well-formed document of this one, an entity expansion
        // beyond the reader's limit included.
        m_state = Malformed;
        m_errorString = m_reader.errorString();
    }
}

void MivoAnswerReader::startElement()
{
    ++m_depth;
    const QStringView name = m_reader.name();
    Open open {m_depth, -1, -1, -1};
    // A direct child of a request: a marker, or the first of its name of a value.
    if (!m_open.isEmpty() && m_open.last().request >= 0 && m_open.last().depth == m_depth - 1) {
        const int owner = m_open.last().request;
        Request &request = m_requests[owner];
        if (name == QLatin1String("latest") || name == QLatin1String("noSuchUpdate")
            || name == QLatin1String("noSuchComponent"))
            request.marked = true;
        const int field = fieldOf(name);
        if (field >= 0 && !request.seen[field]) {
            request.seen[field] = true;
            open.field = field;
            open.owner = owner;
        }
    }
    if (name == QLatin1String("request")) {
        if (m_descriptors.size() == MaxRequests) {
            m_state = TooLarge;
            m_errorString
                = MivoTr::tr("answer with more than %1 requests", "reason").arg(MaxRequests);
            return;
        }
        const QXmlStreamAttributes attributes = m_reader.attributes();
        Request request;
        request.slot = int(m_descriptors.size());
        m_descriptors.append(std::nullopt);
        request.project = attributes.value(QLatin1String("project")).toUtf8();
        request.name = attributes.value(QLatin1String("name")).toUtf8();
        request.type = attributes.value(QLatin1String("type")).toUtf8();
        open.request = int(m_requests.size());
        m_requests.append(request);
    }
    if (open.request >= 0 || open.field >= 0)
        m_open.append(open);
}

void MivoAnswerReader::endElement()
{
    if (!m_open.isEmpty() && m_open.last().depth == m_depth) {
        if (m_open.last().request >= 0)
            finishRequest();
        m_open.removeLast();
    }
    --m_depth;
}

void MivoAnswerReader::shareWithPrevious(QByteArray &value, QByteArray &previous)
{
    if (value == previous)
        value = previous;
    else
        previous = value;
}

void MivoAnswerReader::finishRequest()
{
    // The request closing is the innermost open one.
    Request r = m_requests.takeLast();
    if (r.marked)
        return;
    // A value equal to the previous request's (a project, a type, an author) shares its bytes.
    QByteArray *values[] = {&r.project, &r.name, &r.type};
    for (int i = 0; i < 3; ++i)
        shareWithPrevious(*values[i], m_previous[i]);
    for (int f = 0; f < FieldCount; ++f)
        shareWithPrevious(r.values[f], m_previous[3 + f]);
    bool ok = false;
    quint32 timestamp = QString::fromUtf8(r.values[Timestamp]).toUInt(&ok, 10);
    if (!ok)
        timestamp = 0;
    ComponentDescriptor::Fields component;
    component.project = r.project;
    component.name = r.name;
    component.type = r.type;
    component.version = r.values[Version];
    component.description = r.values[Description];
    component.copyrights = r.values[Copyrights];
    component.author = r.values[Author];
    component.webpage = r.values[Webpage];
    component.email = r.values[Email];
    UpdateDescriptor::Package package;
    package.changelog = r.values[Changelog];
    package.link = r.values[Link];
    package.critical = r.values[Critical] == "true";
    package.timestamp = timestamp;
    package.timestampText = r.values[Timestamp];
    package.size = r.values[Size];
    package.sha256 = r.values[Sha256];
    package.signature = r.values[Signature];
    package.base = r.values[Base];
    m_descriptors[r.slot] = UpdateDescriptor(component, package);
}

void MivoAnswerReader::flushText()
{
    if (m_textHasData) {
        // The text belongs to every value being read: a value may hold a request with values.
        const QByteArray utf8 = m_text.toUtf8();
        for (const Open &open : std::as_const(m_open))
            if (open.field >= 0)
                m_requests[open.owner].values[open.field] += utf8;
    }
    m_text.clear();
    m_textHasData = false;
}

QVector<UpdateDescriptor> MivoAnswerReader::takeDescriptors()
{
    QVector<UpdateDescriptor> result;
    if (m_state != Complete)
        return result;
    for (const std::optional<UpdateDescriptor> &descriptor : std::as_const(m_descriptors))
        if (descriptor)
            result.append(*descriptor);
    m_descriptors.clear();
    return result;
}
