#pragma once

#include <QString>

// What the service needs from the operating system beyond Qt's sockets.
class MivoServerPlatform
{
public:
    // Raises the limit of open descriptors to the most the process may have and returns it; -1
    // where there is no such limit to raise.
    static qint64 raiseOpenFilesLimit();
    // A second descriptor for the same listening socket, so that the event loops of several
    // threads accept from one queue; -1 where sockets cannot be shared so.
    static qintptr duplicateSocket(qintptr descriptor);

    enum class Accepted { Connection, NoneWaiting, Lost, OutOfDescriptors, Failed };
    // Takes one waiting connection from a non-blocking listening socket into *connection. Lost:
    // it was gone before it could be taken; try the next. On OutOfDescriptors and Failed,
    // *error says why.
    static Accepted acceptConnection(qintptr listening, qintptr *connection, QString *error);
    static void closeSocket(qintptr descriptor);
};
