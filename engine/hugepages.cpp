#include "engine/hugepages.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

// A picture's blocks (a progressive JPEG's coefficients, a file's bytes, the pixels) are tens
// of megabytes, and each is touched page by page as it is filled. On 4 KB pages that is one
// fault per page, and in a virtual machine each fault costs microseconds: a 16 MB progressive
// photo spent a fifth of its time in them. With huge pages those blocks take a few hundred
// faults instead of tens of thousands. glibc asks for them only when its tunable says so, and
// it reads its tunables when a program starts, so the program starts once more with it set.
void RestartWithHugePages(char** argv) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr const char* kSetting = "glibc.malloc.hugetlb";
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::string value = tunables ? tunables : "";
    if (value.find(kSetting) != std::string::npos) return; // set already: by this start, or by the user
    // "always" gives them without asking, "never" not even then: only "madvise" needs the ask.
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    if (!std::getline(mode, modes) || modes.find("[madvise]") == std::string::npos) return;
    value += std::string(value.empty() ? "" : ":") + kSetting + "=1";
    if (::setenv("GLIBC_TUNABLES", value.c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Not started again (no /proc): on as before, without the setting in the environment.
    if (tunables) ::setenv("GLIBC_TUNABLES", tunables, 1);
    else ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv; // the sanitizers' allocator is not glibc's
#endif
}
