#pragma once

#include <QByteArray>

// Versions as the messenger and the update server write them: numbers separated by dots
// ("7.0.12"). Missing parts count as 0, so "7" equals "7.0"; a part's digits are compared as a
// number ("7.10" is newer than "7.9"), and what follows them, if anything, as text.
namespace MivoVersion {

// Negative, 0 or positive as a is older than, equal to or newer than b.
int compare(const QByteArray &a, const QByteArray &b);

} // namespace MivoVersion
