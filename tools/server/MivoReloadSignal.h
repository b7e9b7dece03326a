#pragma once

#include <QObject>

// Turns the operating system's "reload your configuration" request (SIGHUP on Unix) into a Qt
// signal delivered on the event loop, where it is safe to act on it. One instance per process.
class MivoReloadSignal : public QObject
{
    Q_OBJECT
public:
    explicit MivoReloadSignal(QObject *parent = nullptr);
    ~MivoReloadSignal() override;

signals:
    void reloadRequested();
};
