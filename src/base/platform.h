// The few things Terralyn needs from the operating system, behind one small interface:
// directory listing, the game folder, thread affinity, hardware threads and a clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};

// The entries of a folder except "." and "..", in the order the system lists them;
// nullopt when the folder cannot be listed. Entries whose type the listing does not give
// are looked up with stat (following links).
std::optional<std::vector<DirectoryEntry>> listDirectory(const std::string& folder);

// The game's folder where APPDATA is unset: $HOME/.minecraft on Linux,
// ~/Library/Application Support/minecraft on macOS; empty when HOME is unset.
std::string defaultGameFolder();

unsigned hardwareThreads();  // 0 when unknown

// Pins a thread to the processors of `mask` (bit i = logical processor i). False when the
// platform cannot pin or refuses the mask; the thread then keeps its affinity.
bool setThreadAffinity(std::thread& thread, uint64_t mask);

int64_t monotonicNanos();

// Opens `path` read-only if it is a regular file: the one door through which input files
// are read. Never blocks (a named pipe named like a region file would wait for a writer
// forever, a device never end) and never hands out a descriptor of anything but a regular
// file. The descriptor (close-on-exec), or -1 with `why` set: the system's reason, "a
// folder, not a file" or "not a regular file" (errno is then the system's error when the
// open itself failed, 0 for something other than a file); `size` gets the file's size.
int openRegularFile(const std::string& path, uint64_t* size = nullptr, std::string* why = nullptr);

// The process's limit on open files (the soft limit, `ulimit -n`); 0 when unknown or
// unlimited.
uint64_t openFileLimit();
// The files the process holds open now; -1 when the platform cannot say.
int openFileCount();

// Tunes the C library's allocator for rendering: every chunk allocates and frees megabytes
// of buffers, and glibc's default of handing freed memory back to the kernel at once makes
// the next chunk fault it all in again (a threefold slowdown). A no-op elsewhere.
void tuneAllocatorForRendering();

}  // namespace platform
