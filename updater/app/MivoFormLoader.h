#pragma once

#include <QObject>
#include <QString>

class QWidget;

// Turns one of the compiled-in forms into a parentless window and ties the controller's life to
// it: when the window is destroyed, the controller is deleted later.
namespace MivoFormLoader {

QWidget *load(const QString &resourcePath, QObject *controller);

// Makes the window delete itself when closed, and shows it.
void show(QWidget *form);

} // namespace MivoFormLoader
