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

QVector<UpdateDescriptor *> descriptorsFromAnswer(const QByteArray &answer)
{
    MivoAnswerReader reader(std::max<qint64>(answer.size(), 1));
    reader.addData(answer);
    return reader.takeDescriptors();
}

} // namespace MivoUpdateQuery
