// An update package as it came over the network: extracted and installed into a scratch
// installation, then rolled back.
#include "FuzzScratch.h"

static FuzzScratch *world;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    world = new FuzzScratch;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScratch::write(world->packageFile(),
                       QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    world->installAndCheck();
    return 0;
}
