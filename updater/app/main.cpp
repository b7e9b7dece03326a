/*
 * Hands the process to MivoStartup::run and returns its exit code.
 */
#include "MivoStartup.h"

int main(int argc, char **argv)
{
    return MivoStartup::run(argc, argv);
}
