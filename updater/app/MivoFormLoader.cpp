#include "MivoFormLoader.h"

#include <QFile>
#include <QUiLoader>
#include <QWidget>

namespace MivoFormLoader {

QWidget *load(const QString &resourcePath, QObject *controller)
{
    QUiLoader loader;
    QFile file(resourcePath);
    file.open(QFile::ReadOnly);
    QWidget *form = loader.load(&file, nullptr);
    file.close();
    // The forms are compiled into the program; a missing one is a build fault, not a user's.
    Q_ASSERT_X(form, "MivoFormLoader::load", qPrintable(loader.errorString()));
    QObject::connect(form, &QObject::destroyed, controller, &QObject::deleteLater);
    return form;
}

void show(QWidget *form)
{
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->show();
}

} // namespace MivoFormLoader
