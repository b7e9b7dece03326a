#pragma once

#include "ComponentDescriptor.h"
#include "UpdateDescriptor.h"

#include <QByteArray>
#include <QVector>

#include <optional>

// Chooses from the answer the packages that take each component from its installed version to
// the newest one offered. An answer may offer one release as its full package and as deltas
// built on recent releases: a delta is taken only when it was built on the version installed
// (or on the one the package before it in the run installs), otherwise the full package. Of two
// ways, the one with fewer bytes to fetch (by the sizes the answer declares), then fewer
// packages, deltas before full packages. A delta comes with the full package of its release,
// where the answer offers it, to fall back on.
//
// A component for which the answer offers no package that fits is refused, with the version its
// packages were built on. An answer in which no package of a component names its base, or a
// component the query does not list, is taken as it stands, in document order: the checks of the
// downloaded packages decide.
class MivoPackageChoice
{
public:
    struct Choice
    {
        UpdateDescriptor update;
        std::optional<UpdateDescriptor> fullPackage; // for a delta, where the answer has one
    };
    struct Refusal
    {
        QByteArray name; // the component
        QByteArray base; // the version the newest release's packages were built on
        QByteArray installed;
    };

    MivoPackageChoice(const QVector<UpdateDescriptor> &offered,
                      const QVector<ComponentDescriptor> &installed);

    // The packages to download and install, in the order they install.
    const QVector<Choice> &choices() const { return chosen; }
    const QVector<Refusal> &refusals() const { return refused; }

private:
    void chooseFor(const QVector<UpdateDescriptor> &offers, const QByteArray &installedVersion);

    QVector<Choice> chosen;
    QVector<Refusal> refused;
};
