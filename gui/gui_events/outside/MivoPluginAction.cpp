/*
 * Defines the plug-in action value: a pair of plug-in and action names, both empty when
 * default-constructed. Copies are defaulted, and two actions are equal only when both names match.
 */
#include "MivoPluginAction.h"

MivoPluginAction::MivoPluginAction() = default;
MivoPluginAction::MivoPluginAction(const QString &plugin, const QString &action)
    : m_plugin(plugin)
    , m_action(action)
{ }
MivoPluginAction::MivoPluginAction(const MivoPluginAction &other) = default;
MivoPluginAction &MivoPluginAction::operator=(const MivoPluginAction &other) = default;
MivoPluginAction::~MivoPluginAction() = default;
bool MivoPluginAction::operator==(const MivoPluginAction &other) const
{
    return m_plugin == other.m_plugin && m_action == other.m_action;
}
