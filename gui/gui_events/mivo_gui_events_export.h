#pragma once

#include <QtGlobal>

#if defined(MIVO_GUI_EVENTS_LIBRARY)
#define MIVO_GUI_EVENTS_EXPORT Q_DECL_EXPORT
#else
#define MIVO_GUI_EVENTS_EXPORT Q_DECL_IMPORT
#endif

// Every event is a value: copyable, assignable, and cloned through a QEvent pointer with its
// class and members intact. Qt 6 keeps QEvent's own copy operations protected, so each class
// declares its public ones here and defines them, out of line, with
// MIVO_DEFINE_EVENT_VALUE_SEMANTICS.
#define MIVO_EVENT_VALUE_SEMANTICS(Class)                                                          \
    Class(const Class &other);                                                                     \
    Class &operator=(const Class &other);                                                          \
    ~Class() override;                                                                             \
    Class *clone() const override;

#define MIVO_DEFINE_EVENT_VALUE_SEMANTICS(Class)                                                   \
    Class::Class(const Class &other) = default;                                                    \
    Class &Class::operator=(const Class &other) = default;                                         \
    Class::~Class() = default;                                                                     \
    Class *Class::clone() const                                                                    \
    {                                                                                              \
        return new Class(*this);                                                                   \
    }
