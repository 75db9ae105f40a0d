#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>

namespace quillmoth::testing {

// While alive, SQLite's default VFS is a wrapper over the one before it that
// counts the opens, writes, syncs and truncations of files opened for
// writing (databases, journals, temporary files; profiler inputs opened
// read-only are left alone) and fails the `fail_at`-th of them (1-based)
// with `code` (SQLITE_IOERR or SQLITE_FULL, extended for writes and syncs as
// the unix VFS would). A `fail_at` of 0 only counts. Syncs are counted but
// not passed on, so files are not flushed to the disk. Databases opened
// read-only are only counted, apart. One at a time.
class FaultySqliteVfs {
 public:
  FaultySqliteVfs(std::uint64_t fail_at, int code);
  ~FaultySqliteVfs();
  FaultySqliteVfs(const FaultySqliteVfs&) = delete;
  FaultySqliteVfs& operator=(const FaultySqliteVfs&) = delete;

  // The operations counted so far.
  std::uint64_t operations() const { return operations_.load(); }
  bool fired() const { return fail_at_ != 0 && operations() >= fail_at_; }
  // The main database files opened read-only so far (profiler inputs).
  std::uint64_t read_only_opens() const { return read_only_opens_.load(); }
  void count_read_only_open() { ++read_only_opens_; }

  // Counts one operation; the SQLite result it is to answer (SQLITE_OK
  // unless it is the one to fail). Used by the wrapper's methods.
  int count(int failure_code);

 private:
  sqlite3_vfs vfs_{};
  std::uint64_t fail_at_;
  int code_;
  std::atomic<std::uint64_t> operations_{0};
  std::atomic<std::uint64_t> read_only_opens_{0};
};

}  // namespace quillmoth::testing
