// pool_lifecycle_test.cpp - the worker pool over the process's life: VELK_THREADS read
// from the environment, the shared library unloaded with the pool started, and the
// process ending while another thread writes.
#include "base/thread_limit.h"
#include "base/worker_pool.h"
#include "support/pdf_readers.h"
#include "velk.h"

#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace velk::test;

namespace {

// Threads of this process now.
int ThreadsAlive() {
  DIR *tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int count = 0;
  while (dirent *entry = readdir(tasks)) count += entry->d_name[0] != '.';
  closedir(tasks);
  return count;
}

// Pages enough, and text enough, for a write to use the pool at its own threshold.
std::vector<std::string> PooledPages() {
  std::vector<std::string> pages;
  for (int p = 0; p < 40; ++p) {
    std::string page;
    for (int line = 0; line < 60; ++line)
      page += "(" + std::to_string(p * 7919 + line * 104729) + " a line of the page) Tj T*\n";
    pages.push_back(page);
  }
  return pages;
}

// The exported functions, from the shared library or from this program's own objects.
struct Api {
  VELK_Document *(*init)() = VELK_Init;
  VELK_DocObject *(*startPage)(VELK_Document *) = VELK_StartPage;
  int32_t (*appendData)(VELK_Document *, const char *) = VELK_AppendData;
  int32_t (*writeFile)(VELK_Document *, const char *) = VELK_WriteFile;
  void (*done)(VELK_Document *) = VELK_Done;
};

int32_t WritePooled(const Api &api, const std::vector<std::string> &pages,
                    const std::string &path) {
  VELK_Document *doc = api.init();
  if (doc == nullptr) return VELK_ERR_HANDLE;
  for (const std::string &page : pages) {
    api.startPage(doc);
    api.appendData(doc, page.c_str());
  }
  const int32_t result = api.writeFile(doc, path.c_str());
  api.done(doc);
  return result;
}

// Runs this program's test `name` in a new process with VELK_THREADS set to value (unset
// for null) and VELK_POOL_WORKERS to the workers that it should find; its exit status.
int RunChildTest(const char *name, const char *value, int workers) {
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VELK_THREADS=", 0) != 0 && entry.rfind("VELK_POOL_WORKERS=", 0) != 0)
      environment.push_back(entry);
  }
  if (value != nullptr) environment.push_back(std::string("VELK_THREADS=") + value);
  environment.push_back("VELK_POOL_WORKERS=" + std::to_string(workers));
  std::vector<char *> envp;
  for (std::string &entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The program's own path (under valgrind, /proc/self/exe names valgrind's tool).
  char path[4096];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return -1;
  std::string self(path, static_cast<size_t>(length));
  std::string filter = std::string("--gtest_filter=PoolLifecycle.") + name;
  char *argv[] = {self.data(), filter.data(), nullptr};
  pid_t child;
  if (posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Run by the test below in a process of its own: a write that uses the pool starts the
// workers that the environment allows, and no others.
TEST(PoolLifecycle, WorkersAsTheEnvironmentSays) {
  const char *expected = std::getenv("VELK_POOL_WORKERS");
  if (expected == nullptr) GTEST_SKIP() << "run by ThreadsSettingFromTheEnvironment";
  TempDir dir;
  EXPECT_EQ(ThreadsAlive(), 1);
  ASSERT_EQ(WritePooled(Api{}, PooledPages(), dir.File("pooled")), VELK_OK);
  EXPECT_EQ(velk::pool::WorkerCount(), std::atoi(expected));
  EXPECT_EQ(ThreadsAlive(), 1 + std::atoi(expected));
}

TEST(PoolLifecycle, ThreadsSettingFromTheEnvironment) {
  const int cpus = velk::threads::UsableCpus() < 256 ? velk::threads::UsableCpus() : 256;
  struct Case {
    const char *value;
    int workers;
  };
  const Case cases[] = {
      {nullptr, cpus - 1},      {"1", 0},
      {"2", cpus >= 2 ? 1 : 0}, {"3", cpus >= 3 ? 2 : cpus - 1},
      {"100000", cpus - 1},     {"0", cpus - 1},
      {"two", cpus - 1},        {"-2", cpus - 1},
      {"", cpus - 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(RunChildTest("WorkersAsTheEnvironmentSays", c.value, c.workers), 0)
        << "VELK_THREADS=" << (c.value ? c.value : "(unset)");
}

// The shared library unloaded after writes that started its pool: its workers have
// ended, and it is gone from the process; loaded again, it starts a pool afresh.
TEST(PoolLifecycle, UnloadingTheLibraryEndsItsWorkers) {
  TempDir dir;
  const std::vector<std::string> pages = PooledPages();
  const std::string library = std::string(VELK_BINARY_DIR) + "/libvelk.so";
  const int before = ThreadsAlive();
  for (int cycle = 0; cycle < 10; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Api api;
    api.init = reinterpret_cast<decltype(api.init)>(dlsym(handle, "VELK_Init"));
    api.startPage = reinterpret_cast<decltype(api.startPage)>(dlsym(handle, "VELK_StartPage"));
    api.appendData = reinterpret_cast<decltype(api.appendData)>(dlsym(handle, "VELK_AppendData"));
    api.writeFile = reinterpret_cast<decltype(api.writeFile)>(dlsym(handle, "VELK_WriteFile"));
    api.done = reinterpret_cast<decltype(api.done)>(dlsym(handle, "VELK_Done"));
    ASSERT_TRUE(api.init && api.startPage && api.appendData && api.writeFile && api.done);
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
      writers.emplace_back([&api, &pages, &dir, t] {
        EXPECT_EQ(WritePooled(api, pages, dir.File("w" + std::to_string(t))), VELK_OK);
      });
    }
    for (std::thread &writer : writers) writer.join();
    if (velk::threads::ThreadLimit() > 1) {
      EXPECT_GT(ThreadsAlive(), before) << "no pool started";
    }
    ASSERT_EQ(dlclose(handle), 0);
    EXPECT_EQ(ThreadsAlive(), before);
    EXPECT_EQ(dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << "still loaded";
  }
}

// A process that ends (exit from main) while another thread is in the middle of a write
// that uses the pool ends cleanly, with nothing printed.
TEST(PoolLifecycle, TheProcessEndsWhileAnotherThreadWrites) {
  TempDir dir;
  const std::vector<std::string> pages = PooledPages();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int output[2];
    ASSERT_EQ(pipe(output), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(60);
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      close(output[0]);
      close(output[1]);
      const std::string path = dir.File("exit-" + std::to_string(round));
      std::thread([&pages, path] {
        for (;;) WritePooled(Api{}, pages, path);
      }).detach();
      usleep(static_cast<useconds_t>(500 * round));
      std::exit(0);
    }
    close(output[1]);
    std::string printed;
    char buffer[256];
    ssize_t n;
    while ((n = read(output[0], buffer, sizeof buffer)) > 0)
      printed.append(buffer, static_cast<size_t>(n));
    close(output[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(printed, "");
  }
}

} // namespace
