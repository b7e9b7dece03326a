/* The stand-in messenger of the tests, for Unix and Windows alike. Each start appends what it
 * was started with, and by whom, to started.log beside it, in one write so that a reader never
 * sees half a record:
 *     args:<the arguments, joined by spaces>
 *     parent:<the command line of the process that started it>
 * and prints the bytes of query.out beside it. Where endless.out lies beside it, it prints that
 * file's bytes again and again until it is stopped, as a messenger gone wrong would. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
/* After windows.h, which it needs. */
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>
#else
#include <unistd.h>
#endif

enum { Size = 65536 };

#ifdef _WIN32
static void toUtf8(const wchar_t *text, int length, char *out, int size)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text, length, out, size - 1, NULL, NULL);
    /* A length of -1 counts the terminating zero too. */
    if (length < 0 && n > 0)
        --n;
    out[n > 0 ? n : 0] = '\0';
}

/* The folder of this program, with a trailing separator. */
static void ownFolder(char *out, int size)
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(NULL, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\' && path[n - 1] != L'/')
        --n;
    toUtf8(path, (int)n, out, size);
}

typedef NTSTATUS(NTAPI *QueryProcess)(HANDLE, int, void *, ULONG, ULONG *);

static void parentCommandLine(char *out, int size)
{
    DWORD self = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    out[0] = '\0';
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == self)
            parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, parent);
    if (!process)
        return;
    /* The command line the parent was started with, from its process parameters. */
    QueryProcess query
        = (QueryProcess)(void *)GetProcAddress(GetModuleHandleW(L"ntdll.dll"),
                                                "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic;
    PEB peb;
    RTL_USER_PROCESS_PARAMETERS parameters;
    static wchar_t line[Size / 2];
    ULONG length = 0;
    if (query && query(process, ProcessBasicInformation, &basic, sizeof basic, &length) == 0
        && ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, NULL)
        && ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters,
                             NULL)
        && parameters.CommandLine.Length < sizeof line
        && ReadProcessMemory(process, parameters.CommandLine.Buffer, line,
                             parameters.CommandLine.Length, NULL)) {
        /* Its arguments as the parent's main() got them, one space apart, as Linux gives them. */
        line[parameters.CommandLine.Length / 2] = L'\0';
        int count = 0;
        wchar_t **arguments = CommandLineToArgvW(line, &count);
        int used = 0;
        for (int i = 0; arguments && i < count && used < size - 1; ++i) {
            if (i > 0)
                out[used++] = ' ';
            toUtf8(arguments[i], -1, out + used, size - used);
            used += (int)strlen(out + used);
        }
        LocalFree(arguments);
    }
    CloseHandle(process);
}
#else
static void ownFolder(const char *argv0, char *out, int size)
{
    const char *slash = strrchr(argv0, '/');
    int n = slash ? (int)(slash - argv0) + 1 : 0;
    if (n >= size)
        n = 0;
    memcpy(out, argv0, (size_t)n);
    out[n] = '\0';
}

static void parentCommandLine(char *out, int size)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", (int)getppid());
    FILE *file = fopen(path, "rb");
    size_t n = file ? fread(out, 1, (size_t)size - 1, file) : 0;
    if (file)
        fclose(file);
    for (size_t i = 0; i < n; ++i)
        if (out[i] == '\0')
            out[i] = ' ';
    out[n] = '\0';
}
#endif

static char *readBeside(const char *folder, const char *name, size_t *length)
{
    char path[4096];
    snprintf(path, sizeof path, "%s%s", folder, name);
    FILE *file = fopen(path, "rb");
    if (!file)
        return NULL;
    char *data = malloc(Size);
    *length = 0;
    size_t n;
    while (data && (n = fread(data + *length, 1, Size - 1 - *length, file)) > 0) {
        *length += n;
        if (*length == Size - 1)
            break;
    }
    fclose(file);
    return data;
}

int main(int argc, char **argv)
{
    static char folder[4096], parent[Size], record[2 * Size];
#ifdef _WIN32
    ownFolder(folder, sizeof folder);
#else
    ownFolder(argv[0], folder, sizeof folder);
#endif
    parentCommandLine(parent, sizeof parent);
    int used = snprintf(record, sizeof record, "args:");
    for (int i = 1; i < argc && used < (int)sizeof record; ++i)
        used += snprintf(record + used, sizeof record - (size_t)used, i > 1 ? " %s" : "%s",
                         argv[i]);
    if (used < (int)sizeof record)
        used += snprintf(record + used, sizeof record - (size_t)used, "\nparent:%s\n", parent);
    char logPath[4096];
    snprintf(logPath, sizeof logPath, "%sstarted.log", folder);
    FILE *log = fopen(logPath, "ab");
    if (log) {
        fwrite(record, 1, strlen(record), log);
        fclose(log);
    }

    size_t length = 0;
    char *endless = readBeside(folder, "endless.out", &length);
    if (endless) {
        while (fwrite(endless, 1, length, stdout) == length)
            fflush(stdout);
        return 1;
    }
    char *output = readBeside(folder, "query.out", &length);
    if (output)
        fwrite(output, 1, length, stdout);
    return 0;
}
