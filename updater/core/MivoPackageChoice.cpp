#include "MivoPackageChoice.h"

#include "MivoUpdateVerifier.h"

#include <QHash>

#include <algorithm>

namespace {

bool sameVersion(const QByteArray &a, const QByteArray &b)
{
    int order = 0;
    return MivoUpdateVerifier::compareVersions(a, b, &order) && order == 0;
}

bool isNewer(const QByteArray &a, const QByteArray &b)
{
    int order = 0;
    return MivoUpdateVerifier::compareVersions(a, b, &order) && order > 0;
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
    const bool anyNewer = std::any_of(offers.cbegin(), offers.cend(), [&](const auto &update) {
        return isNewer(update.version(), installedVersion);
    });
    if (!anyNewer) {
        // Nothing here is an update of what is installed: the checks say so for each package.
        for (const UpdateDescriptor &update : offers)
            chosen.append({update, std::nullopt});
        return;
    }

    // The versions reachable from the installed one, breadth first: each step one package, a
    // delta built on the version reached or a full package, deltas tried first.
    struct Reached
    {
        QByteArray version;
        int previous; // index into reached, -1 for the installed version
        int package; // index into offers
    };
    QVector<Reached> reached {{installedVersion, -1, -1}};
    const auto known = [&reached](const QByteArray &version) {
        return std::any_of(reached.cbegin(), reached.cend(), [&version](const Reached &r) {
            return sameVersion(r.version, version);
        });
    };
    for (int i = 0; i < reached.size(); ++i) {
        for (const bool deltas : {true, false}) {
            for (int p = 0; p < offers.size(); ++p) {
                const UpdateDescriptor &offer = offers.at(p);
                const QByteArray from = reached.at(i).version;
                if (deltas != !offer.base().isEmpty() || !isNewer(offer.version(), from)
                    || (deltas && !sameVersion(offer.base(), from)) || known(offer.version()))
                    continue;
                reached.append({offer.version(), i, p});
            }
        }
    }
    // The newest version reached; of two ways to it, the first found has fewer packages.
    int best = 0;
    for (int i = 1; i < reached.size(); ++i)
        if (isNewer(reached.at(i).version, reached.at(best).version))
            best = i;
    if (best == 0) {
        // Every package offered was built on another version than the installed one.
        const auto newest
            = std::max_element(offers.cbegin(), offers.cend(), [](const auto &a, const auto &b) {
                  return isNewer(b.version(), a.version());
              });
        refused.append({newest->name(), newest->base(), installedVersion});
        return;
    }
    QVector<Choice> path;
    for (int i = best; reached.at(i).previous >= 0; i = reached.at(i).previous) {
        const UpdateDescriptor &update = offers.at(reached.at(i).package);
        Choice choice {update, std::nullopt};
        if (!update.base().isEmpty()) {
            for (const UpdateDescriptor &other : offers)
                if (other.base().isEmpty() && sameVersion(other.version(), update.version())) {
                    choice.fullPackage = other;
                    break;
                }
        }
        path.prepend(choice);
    }
    chosen += path;
}
