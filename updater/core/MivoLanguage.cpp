/*
 * Picks the interface language and installs its translators. availableLanguages lists the embedded
 * catalogues, defaultLanguage falls back from the system locale to "pl_PL" to "english", and
 * catalogueFile prefers a catalogue next to the executable over the embedded one. select ties
 * these together from the settings, and nothing is installed for English.
 */
#include "MivoLanguage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QSettings>
#include <QTranslator>

namespace MivoLanguage {

QStringList availableLanguages()
{
    // "english" always comes first and needs no catalogue; the rest follow in the unsorted order
    // of the resource folder.
    QStringList languages {QStringLiteral("english")};
    const QStringList files = QDir(QStringLiteral(":/languages"))
                                  .entryList({QStringLiteral("*.qm")}, QDir::Files, QDir::Unsorted);
    // A name is the file name with "mivo_" and ".qm" taken out, so "mivo_de_DE.qm" gives "de_DE";
    // files without "mivo_" are skipped.
    for (QString name : files) {
        if (!name.contains(QLatin1String("mivo_")))
            continue;
        name.remove(QLatin1String("mivo_"));
        name.remove(QLatin1String(".qm"));
        languages.append(name);
    }
    return languages;
}

// For example, locale "de_DE" with only {"english", "pl_PL"} available gives "pl_PL".
QString defaultLanguage(const QString &localeName, const QStringList &available)
{
    if (available.contains(localeName))
        return localeName;
    if (available.contains(QLatin1String("pl_PL")))
        return QStringLiteral("pl_PL");
    return QStringLiteral("english");
}

QString catalogueFile(const QString &appDir, const QString &language)
{
    const QString name = QLatin1String("languages/mivo_") + language + QLatin1String(".qm");
    const QString local = appDir + QLatin1Char('/') + name;
    return QFile::exists(local) ? local : QLatin1String(":/") + name;
}

QString select(QSettings &settings, QTranslator &translator, QTranslator &qtTranslator,
               const QString &appDir, const QString &localeName)
{
    // Without a "language/labels" key no language is chosen at all, and the texts stay in English.
    if (!settings.contains(QStringLiteral("language/labels")))
        return QString();
    // The locale default counts only when "language/selected" is absent.
    const QString language = settings
                                 .value(QStringLiteral("language/selected"),
                                        defaultLanguage(localeName, availableLanguages()))
                                 .toString();
    if (language == QLatin1String("english"))
        return QString();
    const QString file = catalogueFile(appDir, language);
    // A catalogue that fails to load leaves everything in English and returns empty, the same as
    // choosing English.
    if (!translator.load(file))
        return QString();
    // The translator installed last is asked first, so Qt's goes in before ours. Without Qt's
    // catalogue (not installed) the buttons stay in English.
    const QString qtPath = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (qtTranslator.load(QLocale(language), QStringLiteral("qtbase"), QStringLiteral("_"), qtPath))
        QCoreApplication::installTranslator(&qtTranslator);
    QCoreApplication::installTranslator(&translator);
    return file;
}

} // namespace MivoLanguage
