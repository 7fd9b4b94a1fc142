// Import components that misbehave, for the helper's tests. OV_TEST_BEHAVIOUR chooses:
//   1 crash: the file import dies of SIGSEGV      2 hang: the file import never returns
//   3 false: the file import returns 0            4 version: reports interface version 2
//   5 incomplete: lacks ov_import_string_import   6 noisy: writes to standard output and reads
//                                                   standard input, then imports (no delivery ids)
#include "foundation/ov_import.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

struct ov_import
{
    char error[200];
};

extern "C" {

int ov_import_abi_version(void)
{
    return OV_TEST_BEHAVIOUR == 4 ? 2 : 1;
}

ov_import* ov_import_create(void)
{
    auto* c = new ov_import{};
    std::strcpy(c->error, "");
    return c;
}

void ov_import_destroy(ov_import* c)
{
    delete c;
}

int ov_import_set_connection_string(ov_import*, const char*)
{
    return 0;
}

int ov_import_set_line_import(ov_import*, int)
{
    return 0;
}

int ov_import_file_import(ov_import* c, const char*, int)
{
    switch (OV_TEST_BEHAVIOUR) {
    case 1:
        std::raise(SIGSEGV);
        break;
    case 2:
        for (;;)
            ::pause();
    case 3:
        std::strcpy(c->error, "FileError\nthe test component refuses every file");
        return 0;
    case 6: {
        std::puts("ok 1 (noise from the component)");
        std::fflush(stdout);
        char buffer[16];
        (void)!::read(0, buffer, sizeof buffer);
        return 1;
    }
    default:
        break;
    }
    return 1;
}

int ov_import_desktop_file_import(ov_import* c, const char* path)
{
    return ov_import_file_import(c, path, 1);
}

#if OV_TEST_BEHAVIOUR != 5
char* ov_import_string_import(ov_import*, const char* line)
{
    return strdup(line);
}
#endif

const char* ov_import_last_error(ov_import* c)
{
    return c->error;
}

void ov_import_free_text(char* text)
{
    std::free(text);
}

} // extern "C"
