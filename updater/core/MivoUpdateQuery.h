#pragma once

#include "ComponentDescriptor.h"
#include "UpdateDescriptor.h"

#include <QByteArray>
#include <QVector>

// The pure parts of the update query: what is sent to the update server and what its answer
// means. They take and return bytes so that tests and fuzzers can reach them directly.
namespace MivoUpdateQuery {

// The bytes sent to the update server for the messenger's output: "<s>", the output between its
// first "<s>" and its last "</s>", "</s>", read as Latin-1 and encoded as UTF-8. Empty when the
// output lacks either marker or the closing one stands at its very start.
QByteArray payloadFromOutput(const QByteArray &output);

// The components that the query document in payload lists as installed, in its order, with
// project, name, type and version filled in. The messenger writes each attribute as name='value'
// followed by a blank, without escaping, so a value runs to the next "' ". A component whose
// attributes do not follow that shape, or that lacks a version, is left out.
QVector<ComponentDescriptor> installedComponents(const QByteArray &payload);

// The descriptors of a whole answer document, read as MivoAnswerReader reads it; empty when the
// bytes are no complete document.
QVector<UpdateDescriptor> descriptorsFromAnswer(const QByteArray &answer);

} // namespace MivoUpdateQuery
