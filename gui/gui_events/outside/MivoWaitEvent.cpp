/*
 * Gives each newly constructed wait event a request id from one atomic counter shared by the whole
 * process. Copies and clones keep the id of their source.
 */
#include "MivoWaitEvent.h"

#include <atomic>

static std::atomic<quint64> lastRequestId {0};

MivoWaitEvent::MivoWaitEvent(QEvent::Type type)
    : QEvent(type)
    , m_requestId(++lastRequestId)
{ }

MivoWaitEvent::MivoWaitEvent(const MivoWaitEvent &other) = default;
MivoWaitEvent &MivoWaitEvent::operator=(const MivoWaitEvent &other) = default;
MivoWaitEvent::~MivoWaitEvent() = default;

MivoWaitEvent *MivoWaitEvent::clone() const
{
    return new MivoWaitEvent(*this);
}
