/*
 * Turns the command line into MivoOptions and builds the argument list of the update-mode copy.
 * The two use the same spellings, so parsing the built list gives back the same quiet flag and
 * root.
 */
#include "MivoOptions.h"

MivoOptions MivoOptions::parse(const QStringList &arguments)
{
    MivoOptions options;
    // mid(1) drops the program's path, which comes first.
    options.arguments = arguments.mid(1);
    for (qsizetype i = 0; i < options.arguments.size(); ++i) {
        const QString &argument = options.arguments.at(i);
        if (argument == QLatin1String("-q"))
            options.quiet = true;
        else if (argument == QLatin1String("-u"))
            options.update = true;
    }
    // The folder is the argument after the first "-root", whatever it looks like.
    const qsizetype rootIndex = options.arguments.indexOf(QLatin1String("-root"));
    // A "-root" given last leaves root empty.
    if (rootIndex >= 0 && rootIndex + 1 < options.arguments.size())
        options.root = options.arguments.at(rootIndex + 1);
    return options;
}

QStringList MivoOptions::updateModeArguments(bool quiet, const QString &installationRoot)
{
    QStringList result {QStringLiteral("-u")};
    if (quiet)
        result << QStringLiteral("-q");
    result << QStringLiteral("-root") << installationRoot;
    return result;
}
