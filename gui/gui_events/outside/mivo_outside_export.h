/*
 * Exports the data and plug-in symbols when building their own library, and imports them
 * otherwise.
 */
#pragma once

#include <QtGlobal>

#if defined(MIVO_DATA_LIBRARY)
#define MIVO_DATA_EXPORT Q_DECL_EXPORT
#else
#define MIVO_DATA_EXPORT Q_DECL_IMPORT
#endif

#if defined(MIVO_PLUGIN_LIBRARY)
#define MIVO_PLUGIN_EXPORT Q_DECL_EXPORT
#else
#define MIVO_PLUGIN_EXPORT Q_DECL_IMPORT
#endif
