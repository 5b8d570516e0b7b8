// thread_limit.h - how many threads the library's work may run on at once in this
// process: the CPUs that the process may use, capped by the VELK_THREADS setting.
#ifndef VELK_BASE_THREAD_LIMIT_H
#define VELK_BASE_THREAD_LIMIT_H

#include <cstdint>

namespace velk::threads {

// The number of threads that one write may compress on, at least 1: the usable CPUs
// (UsableCpus) or VELK_THREADS, whichever is smaller. Both are read at the first call and
// kept for the life of the process. 1 means that every write stays on its caller's thread.
int32_t ThreadLimit();

// The CPUs that the process may run on: those of its affinity mask, and no more than its
// CPU quota allows (cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us, on
// its own group and every group above it), rounded up. At least 1.
int32_t UsableCpus();

// The value of VELK_THREADS as a cap: a decimal number of at least 1 (leading zeros
// allowed, nothing else around it) that fits 31 bits; 0 (no cap) for null or anything else.
int32_t ParseThreadsSetting(const char *text);

// The whole CPUs that a quota of quota microseconds per period gives, rounded up; 0 for
// no limit (a quota that is negative or a period that is not positive).
int32_t QuotaCpus(int64_t quota, int64_t period);

} // namespace velk::threads

#endif
