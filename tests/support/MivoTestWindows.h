/*
 * Looks up shown top-level widgets by object name, counts the shown ones, and finds a named child
 * of type T inside a named shown window. Hidden windows are skipped, and a missing window gives
 * null.
 */
#pragma once

#include <QApplication>
#include <QWidget>

namespace MivoTest {

// The visible top-level window with this object name, or null.
inline QWidget *window(const QString &objectName)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        if (w->objectName() == objectName && w->isVisible())
            return w;
    return nullptr;
}

inline int visibleWindows()
{
    int n = 0;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows)
        n += w->isVisible();
    return n;
}

template<typename T> T *child(const QString &window, const QString &name)
{
    QWidget *w = MivoTest::window(window);
    return w ? w->findChild<T *>(name) : nullptr;
}

} // namespace MivoTest
