#include "MivoUpdateQuery.h"

#include "MivoAnswerReader.h"

#include <QString>

#include <algorithm>
#include <vector>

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
    // The update service reads every stranger's query with this, so the work must grow with the
    // query's length alone: a plain search from each "<component " for the next "' " scanned to
    // the end of a 1 MiB query tens of thousands of times. Every place of the three markers is
    // found once, and "the next one from here" is a binary search.
    const auto placesOf = [&payload](QByteArrayView marker) {
        std::vector<qsizetype> places;
        for (qsizetype at = payload.indexOf(marker); at >= 0; at = payload.indexOf(marker, at + 1))
            places.push_back(at);
        return places;
    };
    const std::vector<qsizetype> opens = placesOf("<component ");
    const std::vector<qsizetype> equalSigns = placesOf("='");
    const std::vector<qsizetype> valueEnds = placesOf("' ");
    const auto next = [](const std::vector<qsizetype> &places, qsizetype from) -> qsizetype {
        const auto it = std::lower_bound(places.cbegin(), places.cend(), from);
        return it == places.cend() ? -1 : *it;
    };
    static const qsizetype openSize = qsizetype(qstrlen("<component "));
    const QByteArrayView text(payload);
    QVector<ComponentDescriptor> result;
    for (qsizetype at = next(opens, 0); at >= 0; at = next(opens, at)) {
        at += openSize;
        QByteArray project, name, type, version;
        bool hasVersion = false;
        bool complete = false;
        for (;;) {
            if (at + 2 <= text.size() && text.sliced(at, 2) == "/>") {
                complete = true;
                break;
            }
            const qsizetype equals = next(equalSigns, at);
            const qsizetype end = equals < 0 ? -1 : next(valueEnds, equals + 2);
            if (end < 0)
                break;
            const QByteArrayView key = text.sliced(at, equals - at);
            const QByteArrayView value = text.sliced(equals + 2, end - equals - 2);
            if (key == "project") {
                project = value.toByteArray();
            } else if (key == "name") {
                name = value.toByteArray();
            } else if (key == "type") {
                type = value.toByteArray();
            } else if (key == "version") {
                version = value.toByteArray();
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
