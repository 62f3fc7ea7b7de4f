// Loaded with LD_PRELOAD into a test: under the folder named by
// PW_TEST_REFUSE_UNDER, refuses what PW_TEST_REFUSE lists, as NFS and FUSE
// file systems do: "renameat2" (a rename that never replaces: EINVAL),
// "link" (hard links: EPERM), "unlink" (EACCES). Both variables are read at
// every call, so that a test changes them between runs. Never under
// AddressSanitizer, which must come first among the loaded libraries.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

namespace {

bool refused(const char* call, const char* path)
{
    const char* calls = std::getenv("PW_TEST_REFUSE");
    const char* under = std::getenv("PW_TEST_REFUSE_UNDER");
    if (!calls || !under || !*under || std::strncmp(path, under, std::strlen(under)) != 0)
        return false;
    const size_t length = std::strlen(call);
    for (const char* p = std::strstr(calls, call); p; p = std::strstr(p + 1, call)) {
        const bool starts = p == calls || p[-1] == ',';
        const bool ends = p[length] == '\0' || p[length] == ',';
        if (starts && ends)
            return true;
    }
    return false;
}

template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

// Tells a test that the shim is loaded.
__attribute__((visibility("default"))) int pw_rename_refusal_loaded = 1;

__attribute__((visibility("default"))) int
renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags)
{
    if ((flags & RENAME_NOREPLACE) && refused("renameat2", oldpath)) {
        errno = EINVAL;
        return -1;
    }
    static const auto real =
        next<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

__attribute__((visibility("default"))) int link(const char* oldpath, const char* newpath)
{
    if (refused("link", oldpath)) {
        errno = EPERM;
        return -1;
    }
    static const auto real = next<int (*)(const char*, const char*)>("link");
    return real(oldpath, newpath);
}

__attribute__((visibility("default"))) int unlink(const char* path)
{
    if (refused("unlink", path)) {
        errno = EACCES;
        return -1;
    }
    static const auto real = next<int (*)(const char*)>("unlink");
    return real(path);
}
}
