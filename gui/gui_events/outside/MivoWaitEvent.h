#pragma once

#include "mivo_outside_export.h"

#include <QEvent>

// Stand-in for the messenger's data library: a request event whose sender waits for the answer.
// Only what the event library relies on is here.
class MIVO_DATA_EXPORT MivoWaitEvent : public QEvent
{
public:
    explicit MivoWaitEvent(QEvent::Type type);
    MivoWaitEvent(const MivoWaitEvent &other);
    MivoWaitEvent &operator=(const MivoWaitEvent &other);
    ~MivoWaitEvent() override;
    MivoWaitEvent *clone() const override;

    quint64 requestId() const { return m_requestId; }

private:
    quint64 m_requestId;
};
