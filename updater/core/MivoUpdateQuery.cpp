#include "MivoUpdateQuery.h"

#include "MivoAnswerReader.h"

#include <QString>

namespace MivoUpdateQuery {

QByteArray payloadFromOutput(const QByteArray &output)
{
    const qsizetype open = output.indexOf("<s>");
    const qsizetype end = output.lastIndexOf("</s>");
    if (open < 0 || end <= 0)
        return QByteArray();
    const qsizetype start = open + 3;
    // A closing marker before the opening one sends everything after the opening marker.
    const QByteArray inner = end < start ? output.mid(start) : output.mid(start, end - start);
    const QByteArray text = "<s>" + inner + "</s>";
    return QString::fromLatin1(text).toUtf8();
}

QVector<ComponentDescriptor> installedComponents(const QByteArray &payload)
{
    static const QByteArray open = "<component ";
    QVector<ComponentDescriptor> result;
    for (qsizetype at = payload.indexOf(open); at >= 0; at = payload.indexOf(open, at)) {
        at += open.size();
        QByteArray project, name, type, version;
        bool hasVersion = false;
        bool complete = false;
        for (;;) {
            if (payload.mid(at, 2) == "/>") {
                complete = true;
                break;
            }
            const qsizetype equals = payload.indexOf("='", at);
            const qsizetype end = equals < 0 ? -1 : payload.indexOf("' ", equals + 2);
            if (end < 0)
                break;
            const QByteArray key = payload.mid(at, equals - at);
            const QByteArray value = payload.mid(equals + 2, end - equals - 2);
            if (key == "project") {
                project = value;
            } else if (key == "name") {
                name = value;
            } else if (key == "type") {
                type = value;
            } else if (key == "version") {
                version = value;
                hasVersion = true;
            } else {
                break;
            }
            at = end + 2;
        }
        if (complete && hasVersion)
            result.append(ComponentDescriptor({project, name, type, version, {}, {}, {}, {}, {}}));
    }
    return result;
}

QVector<UpdateDescriptor> descriptorsFromAnswer(const QByteArray &answer)
{
    MivoAnswerReader reader(std::max<qint64>(answer.size(), 1));
    reader.addData(answer);
    return reader.takeDescriptors();
}

} // namespace MivoUpdateQuery
