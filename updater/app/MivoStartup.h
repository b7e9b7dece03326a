#pragma once

#include <functional>

// The updater's main function: application, settings, language, switches, and then launcher
// mode or update mode.
class MivoStartup
{
public:
    static int run(int argc, char **argv);

    // Update mode: the query, then the first window and the event loop.
    static int runUpdateMode(bool quiet);

    // Runs body; an exception that escapes it is shown (when it carries a message) and ends
    // the run with exit code 1.
    static int guarded(const std::function<int()> &body);
};
