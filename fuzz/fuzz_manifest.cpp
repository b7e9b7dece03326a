// A package manifest, carried out against a scratch installation and rolled back.
#include "FuzzScratch.h"

#include <zip.h>

// Created once in LLVMFuzzerInitialize and kept for the whole run, so every input reuses the same
// scratch folder.
static FuzzScratch *world;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    world = new FuzzScratch;
    return 0;
}

static void add(zipFile zip, const char *name, const QByteArray &data)
{
    zip_fileinfo info = {};
    zipOpenNewFileInZip(zip, name, &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
    zipWriteInFileInZip(zip, data.constData(), unsigned(data.size()));
    zipCloseFileInZip(zip);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString file = world->packageFile();
    QDir().mkpath(QFileInfo(file).absolutePath());
    // APPEND_STATUS_CREATE starts a new archive, so each input replaces the previous package file.
    zipFile zip = zipOpen(QFile::encodeName(file).constData(), APPEND_STATUS_CREATE);
    add(zip, "a.dll", "new a");
    add(zip, "sub/b.dll", "new b");
    add(zip, "new.dll", "new");
    // Only pkg.xml carries the input; the fixed entries replace a.dll and sub/b.dll and add
    // new.dll, giving the manifest real files to act on.
    add(zip, "pkg.xml", QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    zipClose(zip, nullptr);
    world->installAndCheck();
    return 0;
}
