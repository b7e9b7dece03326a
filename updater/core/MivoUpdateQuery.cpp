#include "MivoUpdateQuery.h"

#include "UpdateDescriptor.h"

#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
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

static QByteArray childText(const QDomElement &request, const char *name)
{
    return request.firstChildElement(QLatin1String(name)).text().toUtf8();
}

QVector<UpdateDescriptor *> descriptorsFromAnswer(const QDomDocument &answer)
{
    QVector<UpdateDescriptor *> result;
    const QDomNodeList requests = answer.elementsByTagName(QStringLiteral("request"));
    for (int i = 0; i < requests.size(); ++i) {
        const QDomElement request = requests.at(i).toElement();
        if (!request.namedItem(QStringLiteral("latest")).isNull()
            || !request.namedItem(QStringLiteral("noSuchUpdate")).isNull()
            || !request.namedItem(QStringLiteral("noSuchComponent")).isNull())
            continue;

        bool ok = false;
        quint32 timestamp
            = request.firstChildElement(QStringLiteral("timestamp")).text().toUInt(&ok, 10);
        if (!ok)
            timestamp = 0;
        const bool critical
            = request.firstChildElement(QStringLiteral("critical")).text() == QLatin1String("true");

        result.append(new UpdateDescriptor(
            request.attribute(QStringLiteral("project")).toUtf8(),
            request.attribute(QStringLiteral("name")).toUtf8(),
            request.attribute(QStringLiteral("type")).toUtf8(), childText(request, "version"),
            childText(request, "description"), childText(request, "copyrights"),
            childText(request, "author"), childText(request, "webpage"),
            childText(request, "email"), childText(request, "changelog"),
            childText(request, "link"), critical, timestamp));
    }
    return result;
}

} // namespace MivoUpdateQuery
