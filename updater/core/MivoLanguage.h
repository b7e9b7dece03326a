#pragma once

#include <QString>
#include <QStringList>

class QSettings;
class QTranslator;

// The choice of the interface language from the messenger's settings and the system locale.
namespace MivoLanguage {

// "english" and one entry per embedded catalogue (":/languages/mivo_<name>.qm").
QStringList availableLanguages();

// The system locale's name when a catalogue exists for it, else "pl_PL" when that exists, else
// "english".
QString defaultLanguage(const QString &localeName, const QStringList &available);

// The catalogue file for language: next to the executable in languages/ when there, else the
// embedded one.
QString catalogueFile(const QString &appDir, const QString &language);

// Reads the settings, loads the chosen catalogue into translator and installs it on the
// application. Returns the catalogue installed, or an empty string for English.
// When a catalogue is installed, Qt's own catalogue of the same language (the texts of Qt's
// standard buttons and dialogs) is loaded into qtTranslator from Qt's translations folder and
// installed too, beneath ours: a text both know is ours.
QString select(QSettings &settings, QTranslator &translator, QTranslator &qtTranslator,
               const QString &appDir, const QString &localeName);

} // namespace MivoLanguage
