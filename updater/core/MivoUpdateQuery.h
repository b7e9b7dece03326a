#pragma once

#include <QByteArray>
#include <QVector>

class UpdateDescriptor;

// The pure parts of the update query: what is sent to the update server and what its answer
// means. They take and return bytes so that tests and fuzzers can reach them directly.
namespace MivoUpdateQuery {

// The bytes sent to the update server for the messenger's output: "<s>", the output between its
// first "<s>" and its last "</s>", "</s>", read as Latin-1 and encoded as UTF-8. Empty when the
// output lacks either marker or the closing one stands at its very start.
QByteArray payloadFromOutput(const QByteArray &output);

// The descriptors of a whole answer document, read as MivoAnswerReader reads it; empty when the
// bytes are no complete document. The caller owns the result.
QVector<UpdateDescriptor *> descriptorsFromAnswer(const QByteArray &answer);

} // namespace MivoUpdateQuery
