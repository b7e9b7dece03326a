#pragma once

#include "UpdateDescriptor.h"

#include <QByteArray>
#include <QVector>
#include <QXmlStreamReader>

#include <optional>

// Reads the update server's answer as it arrives: tells when the bytes read so far form a
// complete document, and builds the update descriptors on the way, without keeping the document.
// Each byte is looked at once, however many pieces the answer comes in.
//
// Every "request" element, at any depth and in document order, gives one descriptor unless one of
// its direct children is a marker ("latest", "noSuchUpdate", "noSuchComponent"). Its attributes
// "project", "name" and "type" and the text of its first direct child of each value name
// ("version", "description", ...) fill the descriptor; text made only of blanks counts as none,
// as in a DOM tree. "critical" is true only for the exact text "true"; "timestamp" is a decimal
// number, 0 when it is not one; its text is kept too, with "size", "sha256", "signature" and
// "base".
class MivoAnswerReader
{
public:
    enum State { Incomplete, Complete, Malformed, TooLarge };

    explicit MivoAnswerReader(qint64 maxSize = 16 * 1024 * 1024);
    MivoAnswerReader(const MivoAnswerReader &) = delete;
    MivoAnswerReader &operator=(const MivoAnswerReader &) = delete;

    State addData(const QByteArray &data);
    State state() const { return m_state; }
    // The bytes read so far.
    qint64 size() const { return m_size; }
    QString errorString() const { return m_errorString; }

    // The descriptors of a complete answer, in document order. Empty before it is complete.
    QVector<UpdateDescriptor> takeDescriptors();

private:
    // The child elements of a request whose text is kept.
    enum Field {
        Version,
        Description,
        Copyrights,
        Author,
        Webpage,
        Email,
        Changelog,
        Link,
        Critical,
        Timestamp,
        Size,
        Sha256,
        Signature,
        Base,
        FieldCount
    };
    // A request element while it is open; its descriptor is made when it closes.
    struct Request
    {
        int slot; // its place in m_descriptors, which is its place in the document
        QByteArray project, name, type;
        QByteArray values[FieldCount];
        bool seen[FieldCount] = {};
        bool marked = false;
    };
    // An open element that matters: a request, or a value child being read. Other elements only
    // count towards the depth, so deep nesting costs no memory.
    struct Open
    {
        int depth;
        int request; // index into m_requests, for a request element; else -1
        int field; // for a value child: which one of the request at m_requests[owner]
        int owner;
    };

    void parseAvailable();
    void startElement();
    void endElement();
    void flushText();
    void finishRequest();
    static void shareWithPrevious(QByteArray &value, QByteArray &previous);
    static int fieldOf(QStringView name);

    QXmlStreamReader m_reader;
    qint64 m_maxSize;
    qint64 m_size = 0;
    int m_depth = 0;
    State m_state = Incomplete;
    QString m_errorString;
    QVector<Open> m_open;
    QVector<Request> m_requests; // the open ones, outermost first
    // One for each request element in document order; none for one with a marker.
    QVector<std::optional<UpdateDescriptor>> m_descriptors;
    // The text since the last markup: kept only if it is more than blanks.
    QString m_text;
    bool m_textHasData = false;
    // The attributes and values of the request made last, in the order of Request.
    QByteArray m_previous[3 + FieldCount];
};
