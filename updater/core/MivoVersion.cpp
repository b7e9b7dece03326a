#include "MivoVersion.h"

#include <QList>

namespace MivoVersion {

int compare(const QByteArray &a, const QByteArray &b)
{
    const QList<QByteArray> left = a.trimmed().split('.');
    const QList<QByteArray> right = b.trimmed().split('.');
    for (qsizetype i = 0; i < qMax(left.size(), right.size()); ++i) {
        const QByteArray l = i < left.size() ? left.at(i) : QByteArray("0");
        const QByteArray r = i < right.size() ? right.at(i) : QByteArray("0");
        qsizetype ld = 0, rd = 0;
        while (ld < l.size() && l.at(ld) >= '0' && l.at(ld) <= '9')
            ++ld;
        while (rd < r.size() && r.at(rd) >= '0' && r.at(rd) <= '9')
            ++rd;
        // Compare the digits as numbers of any length: without leading zeros, the longer is
        // the larger, and equal lengths compare as text.
        QByteArray ln = l.left(ld), rn = r.left(rd);
        while (ln.size() > 1 && ln.startsWith('0'))
            ln.remove(0, 1);
        while (rn.size() > 1 && rn.startsWith('0'))
            rn.remove(0, 1);
        if (ln.size() != rn.size())
            return ln.size() < rn.size() ? -1 : 1;
        if (const int c = ln.compare(rn))
            return c < 0 ? -1 : 1;
        if (const int c = l.mid(ld).compare(r.mid(rd)))
            return c < 0 ? -1 : 1;
    }
    return 0;
}

} // namespace MivoVersion
