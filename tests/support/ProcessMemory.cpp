/*
 * Reads Linux's page counts for this process and turns resident pages less shared ones into bytes:
 * 5000 and 2000 pages of 4096 bytes give 12,288,000.
 */
#include "support/ProcessMemory.h"

#include <cstdio>
#include <unistd.h>

std::int64_t ProcessMemory::anonymousResidentBytes()
{
    auto* statm = std::fopen ("/proc/self/statm", "r");

    if (statm == nullptr)
        return -1;

    long long totalPages = 0, residentPages = 0, fileBackedPages = 0;
    const auto read = std::fscanf (statm, "%lld %lld %lld", &totalPages, &residentPages, &fileBackedPages);
    std::fclose (statm);

    return read == 3 ? (std::int64_t) (residentPages - fileBackedPages) * (std::int64_t) sysconf (_SC_PAGESIZE) : -1;
}
