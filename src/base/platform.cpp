/*
 * Wraps the operating system calls for listing folders, pinning threads, reading a clock, opening
 * input files and counting descriptors, choosing the implementation by preprocessor branch. The
 * functions keep no state of their own and do not depend on each other. Failure is told through
 * the return value (nullopt, an empty string, false, -1 or 0, depending on the function), not by
 * throwing an error of their own.
 */
#include "base/platform.h"

#include <chrono>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace platform {

std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::vector<DirectoryEntry> entries;
#if defined(_WIN32)
  WIN32_FIND_DATAA found;
  HANDLE handle = FindFirstFileA((folder + "\\*").c_str(), &found);
  // An early return is fine here because a failed search leaves no handle to close.
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    entries.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(handle, &found));
  FindClose(handle);
#else
  DIR* dir = opendir(folder.c_str());
  if (!dir) return std::nullopt;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = false;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(__APPLE__)
    if (entry->d_type == DT_DIR) {
      isDirectory = true;
    } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info {};
      // A failed stat, as for a dangling link, leaves the entry in the list as a non-folder.
      isDirectory = stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
#else
    struct stat info {};
    isDirectory = stat((folder + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
    entries.push_back({name, isDirectory});
  }
  closedir(dir);
#endif
  return entries;
}

std::string defaultGameFolder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return {};
#if defined(__APPLE__)
  return std::string(home) + "/Library/Application Support/minecraft";
#else
  return std::string(home) + "/.minecraft";
#endif
}

unsigned hardwareThreads() { return std::thread::hardware_concurrency(); }

bool setThreadAffinity(std::thread& thread, uint64_t mask) {
#if defined(_WIN32)
  // The call returns the previous mask, which is nonzero on success, and 0 on failure.
  return SetThreadAffinityMask(thread.native_handle(), static_cast<DWORD_PTR>(mask)) != 0;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // The mask has 64 bits, so processors from 64 up cannot be chosen; a mask of 5 selects
  // processors 0 and 2.
  for (int i = 0; i < 64 && i < CPU_SETSIZE; ++i)
    if (mask & (uint64_t(1) << i)) CPU_SET(i, &set);
  return pthread_setaffinity_np(thread.native_handle(), sizeof(set), &set) == 0;
#else
  (void)thread;
  (void)mask;
  return false;
#endif
}

int64_t monotonicNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int openRegularFile(const std::string& path, uint64_t* size, std::string* why) {
#if defined(_WIN32)
  (void)path;
  (void)size;
  if (why) *why = "not supported";
  return -1;
#else
  // O_NONBLOCK: opening a named pipe returns at once instead of waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    // Saved and put back below, because building the message may change errno and callers are
    // promised the error of the open.
    const int error = errno;
    if (why) *why = std::generic_category().message(error);
    errno = error;
    return -1;
  }
  struct stat info {};
  // The type is checked on the open descriptor, not on the path, so the answer holds for the very
  // file that is handed out even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    const bool folder = S_ISDIR(info.st_mode);
    ::close(fd);
    if (why) *why = folder ? "a folder, not a file" : "not a regular file";
    // Set after close, which may itself change errno.
    errno = 0;
    return -1;
  }
  if (size) *size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
  return fd;
#endif
}

uint64_t openFileLimit() {
#if defined(_WIN32)
  return 0;
#else
  rlimit limit {};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return uint64_t(limit.rlim_cur);
#endif
}

int openFileCount() {
#if defined(__linux__) || defined(__APPLE__)
#if defined(__linux__)
  DIR* dir = opendir("/proc/self/fd");
#else
  DIR* dir = opendir("/dev/fd");
#endif
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++count;
  closedir(dir);
  // With descriptors 0, 1 and 2 open, the listing shows four entries and the result is 3.
  return count - 1;  // the listing's own descriptor
#else
  return -1;
#endif
}

void tuneAllocatorForRendering() {
#if defined(__GLIBC__)
  // Keep up to 64 MiB of freed heap per arena instead of trimming it after every chunk, and
  // serve blocks below 32 MiB (glibc's largest mmap threshold) from the heap.
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  // Setting this explicitly also turns off glibc's own adjustment of the threshold at run time.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
#endif
}

}  // namespace platform
