#include "MivoPackageChoice.h"

#include "MivoUpdateVerifier.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool isNewer(const QByteArray &a, const QByteArray &b)
{
    int order = 0;
    return MivoUpdateVerifier::compareVersions(a, b, &order) && order > 0;
}

// One spelling for each version, "1.02.0" and "1.2" alike: numbers without leading zeros, no
// trailing zero parts. Empty for what is not a version.
QByteArray versionKey(const QByteArray &version)
{
    QList<QByteArray> parts;
    for (const QByteArray &part : version.split('.')) {
        if (part.isEmpty()
            || std::any_of(part.cbegin(), part.cend(), [](char c) { return c < '0' || c > '9'; }))
            return QByteArray();
        qsizetype zeros = 0;
        while (zeros < part.size() - 1 && part.at(zeros) == '0')
            ++zeros;
        parts.append(part.mid(zeros));
    }
    while (parts.size() > 1 && parts.last() == "0")
        parts.removeLast();
    return parts.join('.');
}

QByteArray componentKey(const UpdateDescriptor &update)
{
    // The three values cannot hold a NUL, so the joined key is unambiguous.
    return update.project() + '\0' + update.name() + '\0' + update.type();
}

} // namespace

MivoPackageChoice::MivoPackageChoice(const QVector<UpdateDescriptor> &offered,
                                     const QVector<ComponentDescriptor> &installed)
{
    QVector<QByteArray> order;
    QHash<QByteArray, QVector<UpdateDescriptor>> components;
    for (const UpdateDescriptor &update : offered) {
        const QByteArray key = componentKey(update);
        if (!components.contains(key))
            order.append(key);
        components[key].append(update);
    }
    for (const QByteArray &key : std::as_const(order)) {
        const QVector<UpdateDescriptor> &offers = components[key];
        const bool namesBase = std::any_of(offers.cbegin(), offers.cend(), [](const auto &update) {
            return !update.base().isEmpty();
        });
        const auto component = std::find_if(
            installed.cbegin(), installed.cend(), [&offers](const ComponentDescriptor &c) {
                return MivoUpdateVerifier::mayBeComponent(c, offers.first());
            });
        if (!namesBase || component == installed.cend()) {
            for (const UpdateDescriptor &update : offers)
                chosen.append({update, std::nullopt});
            continue;
        }
        chooseFor(offers, component->version());
    }
}

void MivoPackageChoice::chooseFor(const QVector<UpdateDescriptor> &offers,
                                  const QByteArray &installedVersion)
{
    const QByteArray installed = versionKey(installedVersion);
    const bool anyNewer = !installed.isEmpty()
        && std::any_of(offers.cbegin(), offers.cend(), [&](const auto &update) {
               return isNewer(update.version(), installedVersion);
           });
    if (!anyNewer) {
        // Nothing here is an update of what is installed: the checks say so for each package.
        for (const UpdateDescriptor &update : offers)
            chosen.append({update, std::nullopt});
        return;
    }

    // The cheapest way to each version newer than the installed one: a full package from the
    // installed version (no cheaper start exists for it), or a delta built on a version reached
    // before, in order of the versions. Cheapest means fewest bytes declared (a package that
    // declares no size counts as worse than any that does), then fewest packages, then deltas.
    // Each package is looked at once or twice, so that an answer of 65,536 requests for one
    // component is chosen from at once.
    struct Way
    {
        int unknownSizes = 0;
        qint64 bytes = 0;
        int packages = 0;
        int package = -1; // the last package of the way, -1 for the installed version
        QByteArray from; // the version before it
        bool operator<(const Way &other) const
        {
            if (unknownSizes != other.unknownSizes)
                return unknownSizes < other.unknownSizes;
            if (bytes != other.bytes)
                return bytes < other.bytes;
            return packages < other.packages;
        }
    };
    QHash<QByteArray, Way> ways {{installed, Way()}};
    QHash<QByteArray, QVector<int>> deltasOn; // base version -> its deltas
    QVector<QByteArray> versions; // newer than the installed one, each once
    QSet<QByteArray> listed;
    QHash<QByteArray, int> fullOf; // version -> the first full package of it
    const auto longer = [&offers](const Way &way, int package) {
        const qint64 size = offers.at(package).expectedSize();
        Way next = way;
        next.unknownSizes += size < 0;
        next.bytes += qMax<qint64>(size, 0);
        ++next.packages;
        next.package = package;
        return next;
    };
    const auto offer = [&ways](const QByteArray &version, const Way &way, const QByteArray &from) {
        const auto known = ways.constFind(version);
        // Of two equal ways the one found first stays: deltas are looked at before full ones.
        if (known == ways.constEnd() || way < *known) {
            Way kept = way;
            kept.from = from;
            ways.insert(version, kept);
        }
    };
    for (int p = 0; p < offers.size(); ++p) {
        const UpdateDescriptor &update = offers.at(p);
        const QByteArray version = versionKey(update.version());
        if (version.isEmpty() || !isNewer(update.version(), installedVersion))
            continue;
        if (!listed.contains(version)) {
            listed.insert(version);
            versions.append(version);
        }
        if (update.base().isEmpty() && !fullOf.contains(version))
            fullOf.insert(version, p);
        if (!update.base().isEmpty()) {
            const QByteArray base = versionKey(update.base());
            if (!base.isEmpty())
                deltasOn[base].append(p);
        }
    }
    std::sort(versions.begin(), versions.end(),
              [](const QByteArray &a, const QByteArray &b) { return isNewer(b, a); });
    // Deltas on the installed version first, then full packages, then the versions upwards.
    for (const int p : deltasOn.value(installed))
        if (isNewer(offers.at(p).version(), installedVersion))
            offer(versionKey(offers.at(p).version()), longer(Way(), p), installed);
    for (int p = 0; p < offers.size(); ++p)
        if (offers.at(p).base().isEmpty() && isNewer(offers.at(p).version(), installedVersion))
            offer(versionKey(offers.at(p).version()), longer(Way(), p), installed);
    for (const QByteArray &version : std::as_const(versions)) {
        const auto reached = ways.constFind(version);
        if (reached == ways.constEnd())
            continue;
        const Way way = *reached;
        for (const int p : deltasOn.value(version))
            if (isNewer(offers.at(p).version(), version))
                offer(versionKey(offers.at(p).version()), longer(way, p), version);
    }

    // The newest version reached.
    QByteArray best;
    for (auto it = versions.crbegin(); it != versions.crend() && best.isEmpty(); ++it)
        if (ways.contains(*it))
            best = *it;
    if (best.isEmpty()) {
        // Every package offered was built on another version than the installed one.
        const auto newest
            = std::max_element(offers.cbegin(), offers.cend(), [](const auto &a, const auto &b) {
                  return isNewer(b.version(), a.version());
              });
        refused.append({newest->name(), newest->base(), installedVersion});
        return;
    }
    QVector<Choice> path;
    for (QByteArray version = best; version != installed;) {
        const Way &way = ways[version];
        const UpdateDescriptor &update = offers.at(way.package);
        Choice choice {update, std::nullopt};
        if (!update.base().isEmpty() && fullOf.contains(version))
            choice.fullPackage = offers.at(fullOf.value(version));
        path.prepend(choice);
        version = way.from;
    }
    chosen += path;
}
