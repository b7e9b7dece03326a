#pragma once

#include "mivo_outside_export.h"

#include <QString>

// Stand-in for the plug-in library: what a plug-in wants done with the user's answer.
class MIVO_PLUGIN_EXPORT MivoPluginAction
{
public:
    MivoPluginAction();
    MivoPluginAction(const QString &plugin, const QString &action);
    MivoPluginAction(const MivoPluginAction &other);
    MivoPluginAction &operator=(const MivoPluginAction &other);
    ~MivoPluginAction();
    bool operator==(const MivoPluginAction &other) const;
    QString plugin() const { return m_plugin; }
    QString action() const { return m_action; }

private:
    QString m_plugin;
    QString m_action;
};
