// thread_limit.cpp - the usable CPUs from the affinity mask and the cgroup CPU quota, and
// the VELK_THREADS cap.
//
// The quota is read as the process's cgroup sees it: /proc/self/cgroup names the group of
// each hierarchy, /proc/self/mountinfo where that hierarchy is mounted, and the group's
// directory and each one above it up to the mount hold the limits. Everything is read
// with fixed buffers, without the heap; a file that is missing or unreadable means no
// limit from it.
#include "base/thread_limit.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sched.h>
#include <unistd.h>

namespace velk::threads {

namespace {

constexpr size_t kPathCapacity = 4096;
constexpr size_t kLineCapacity = 4096;

// Reads up to capacity - 1 bytes of a small file and ends them with a NUL; false when
// the file cannot be read.
bool ReadSmallFile(const char *path, char *buffer, size_t capacity) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  size_t length = 0;
  while (length + 1 < capacity) {
    const ssize_t n = read(fd, buffer + length, capacity - 1 - length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  buffer[length] = '\0';
  return length > 0;
}

// Calls visit(line) for each line of a file, without its line feed; lines longer than
// the buffer are skipped. visit returns false to stop.
template <typename Visit> void ForEachLine(const char *path, Visit visit) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char buffer[kLineCapacity];
  size_t held = 0;
  bool skipping = false; // inside a line that did not fit
  for (;;) {
    const ssize_t n = read(fd, buffer + held, sizeof buffer - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    size_t start = 0;
    for (size_t i = 0; i < held; ++i) {
      if (buffer[i] != '\n') continue;
      buffer[i] = '\0';
      if (!skipping && !visit(buffer + start)) {
        close(fd);
        return;
      }
      skipping = false;
      start = i + 1;
    }
    std::memmove(buffer, buffer + start, held - start);
    held -= start;
    if (held == sizeof buffer) {
      held = 0;
      skipping = true;
    }
  }
  close(fd);
}

// The field-th field (0-based) of a line of blank-separated fields, copied with a NUL into
// out; false when the line has fewer fields or the field does not fit.
bool Field(const char *line, int field, char *out, size_t capacity) {
  for (int f = 0;; ++f) {
    while (*line == ' ') ++line;
    if (*line == '\0') return false;
    const char *end = line;
    while (*end != ' ' && *end != '\0') ++end;
    if (f == field) {
      const size_t length = static_cast<size_t>(end - line);
      if (length + 1 > capacity) return false;
      std::memcpy(out, line, length);
      out[length] = '\0';
      return true;
    }
    line = end;
  }
}

// True when the comma-separated list holds the item.
bool ListHas(const char *list, const char *item) {
  const size_t length = std::strlen(item);
  for (const char *at = list;;) {
    const char *end = std::strchr(at, ',');
    const size_t part = end ? static_cast<size_t>(end - at) : std::strlen(at);
    if (part == length && std::strncmp(at, item, length) == 0) return true;
    if (end == nullptr) return false;
    at = end + 1;
  }
}

// A mounted cgroup hierarchy: where it is mounted, and the group at its root.
struct Mount {
  char point[kPathCapacity];
  char root[kPathCapacity];
};

// Finds the mount of the unified hierarchy (v2) or of the v1 hierarchy with the cpu
// controller.
bool FindMount(bool unified, Mount &mount) {
  bool found = false;
  ForEachLine("/proc/self/mountinfo", [&](const char *line) {
    const char *tail = std::strstr(line, " - ");
    if (tail == nullptr) return true;
    char type[64], options[kLineCapacity];
    if (!Field(tail + 3, 0, type, sizeof type)) return true;
    if (unified ? std::strcmp(type, "cgroup2") != 0
                : std::strcmp(type, "cgroup") != 0 ||
                      !Field(tail + 3, 2, options, sizeof options) || !ListHas(options, "cpu"))
      return true;
    found = Field(line, 3, mount.root, sizeof mount.root) &&
            Field(line, 4, mount.point, sizeof mount.point);
    return !found;
  });
  return found;
}

// The process's group in the unified hierarchy ("0::path") or in the v1 hierarchy whose
// controllers include cpu ("N:cpu,cpuacct:path").
bool FindGroup(bool unified, char *group, size_t capacity) {
  bool found = false;
  ForEachLine("/proc/self/cgroup", [&](const char *line) {
    const char *first = std::strchr(line, ':');
    const char *second = first ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) return true;
    char controllers[kLineCapacity];
    const size_t length = static_cast<size_t>(second - first - 1);
    std::memcpy(controllers, first + 1, length);
    controllers[length] = '\0';
    const bool wanted = unified ? length == 0 && std::strncmp(line, "0:", 2) == 0
                                : length != 0 && ListHas(controllers, "cpu");
    if (!wanted || std::strlen(second + 1) + 1 > capacity) return true;
    std::strcpy(group, second + 1);
    found = true;
    return false;
  });
  return found;
}

// Reads one decimal number, possibly negative, at text; false when there is none.
bool ReadNumber(const char *text, int64_t &value) {
  char *end = nullptr;
  errno = 0;
  const long long n = std::strtoll(text, &end, 10);
  if (end == text || errno != 0) return false;
  value = n;
  return true;
}

// The CPUs that the group's own limit allows, 0 for none.
int32_t GroupLimit(bool unified, const char *directory) {
  char path[kPathCapacity + 32];
  char text[128];
  int64_t quota = -1, period = 0;
  if (unified) {
    // "max 100000", or "150000 100000": the quota and the period in microseconds.
    std::strcpy(path, directory);
    std::strcat(path, "/cpu.max");
    if (!ReadSmallFile(path, text, sizeof text) || std::strncmp(text, "max", 3) == 0) return 0;
    const char *blank = std::strchr(text, ' ');
    if (blank == nullptr || !ReadNumber(text, quota) || !ReadNumber(blank + 1, period)) return 0;
  } else {
    std::strcpy(path, directory);
    std::strcat(path, "/cpu.cfs_quota_us");
    if (!ReadSmallFile(path, text, sizeof text) || !ReadNumber(text, quota)) return 0;
    std::strcpy(path, directory);
    std::strcat(path, "/cpu.cfs_period_us");
    if (!ReadSmallFile(path, text, sizeof text) || !ReadNumber(text, period)) return 0;
  }
  return QuotaCpus(quota, period);
}

// The smallest limit on the group's directory and those above it up to the mount; 0 for
// none.
int32_t HierarchyLimit(bool unified) {
  Mount mount;
  char group[kPathCapacity];
  if (!FindMount(unified, mount) || !FindGroup(unified, group, sizeof group)) return 0;
  // The group's path is relative to the hierarchy's root; the mount shows the part below
  // its own root.
  const char *below = group;
  const size_t rootLength = std::strlen(mount.root);
  if (std::strcmp(mount.root, "/") != 0) {
    if (std::strncmp(group, mount.root, rootLength) != 0) return 0;
    below = group + rootLength;
  }
  char directory[2 * kPathCapacity];
  const size_t pointLength = std::strlen(mount.point);
  if (pointLength + std::strlen(below) + 1 > kPathCapacity) return 0;
  std::strcpy(directory, mount.point);
  std::strcat(directory, below);
  int32_t limit = 0;
  for (;;) {
    size_t length = std::strlen(directory);
    while (length > pointLength && directory[length - 1] == '/') directory[--length] = '\0';
    const int32_t own = GroupLimit(unified, directory);
    if (own != 0 && (limit == 0 || own < limit)) limit = own;
    if (length <= pointLength) break;
    char *slash = std::strrchr(directory, '/');
    if (slash == nullptr || static_cast<size_t>(slash - directory) < pointLength) break;
    *slash = '\0';
  }
  return limit;
}

int32_t CountUsableCpus() {
  int32_t cpus = 1;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    cpus = CPU_COUNT(&set);
  } else {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) cpus = static_cast<int32_t>(online);
  }
  for (const bool unified : {true, false}) {
    const int32_t quota = HierarchyLimit(unified);
    if (quota != 0 && quota < cpus) cpus = quota;
  }
  return cpus < 1 ? 1 : cpus;
}

} // namespace

int32_t ParseThreadsSetting(const char *text) {
  if (text == nullptr || *text == '\0') return 0;
  int64_t value = 0;
  for (const char *c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return 0;
    value = value * 10 + (*c - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<int32_t>(value);
}

int32_t QuotaCpus(int64_t quota, int64_t period) {
  if (quota < 0 || period <= 0) return 0;
  const int64_t cpus = (quota + period - 1) / period;
  if (cpus < 1) return 1;
  return cpus > INT32_MAX ? INT32_MAX : static_cast<int32_t>(cpus);
}

// Each is worked out at the first call and kept. Threads that make the first calls
// together may each work it out, with the same result; nothing here is ever held, so a
// fork at any moment leaves the child nothing to wait for.
int32_t UsableCpus() {
  static std::atomic<int32_t> cpus{0};
  int32_t known = cpus.load(std::memory_order_relaxed);
  if (known == 0) {
    known = CountUsableCpus();
    cpus.store(known, std::memory_order_relaxed);
  }
  return known;
}

int32_t ThreadLimit() {
  static std::atomic<int32_t> limit{0};
  int32_t known = limit.load(std::memory_order_relaxed);
  if (known == 0) {
    const int32_t cap = ParseThreadsSetting(std::getenv("VELK_THREADS"));
    const int32_t cpus = UsableCpus();
    known = cap != 0 && cap < cpus ? cap : cpus;
    limit.store(known, std::memory_order_relaxed);
  }
  return known;
}

} // namespace velk::threads
