/*
 * Makes a SQLite VFS that passes every call to the VFS that was the default at construction, while
 * counting writable opens and the writes, truncations and syncs of the files it opens, and making
 * one chosen operation fail. vfs_open puts the underlying file right after a FaultyFile in the
 * buffer SQLite allocates, and each file method reaches that real file through real_of. The file
 * methods reach the counter through the file-scope pointer active, which the constructor sets and
 * the destructor clears, so only one instance can live at a time. Construction makes the wrapper
 * SQLite's default VFS, and destruction makes the underlying VFS the default again.
 */
#include "support/faulty_sqlite_vfs.hpp"

#include <stdexcept>

namespace quillmoth::testing {

namespace {

// Non-null only while a FaultySqliteVfs lives; while it is null, every check passes without
// counting.
FaultySqliteVfs* active = nullptr;
// The default VFS found by the constructor; every call is passed to it, and the destructor makes
// it the default again.
sqlite3_vfs* underlying = nullptr;

// A file of the wrapper: its methods, then the real file of the underlying
// VFS in the same allocation.
struct FaultyFile {
  // Must be the first member, so the sqlite3_file pointer SQLite passes can be cast to FaultyFile.
  sqlite3_file base;
  // Points just past this struct, into the extra szOsFile bytes the constructor reserved for the
  // underlying file.
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file)->real; }

// Counts one operation and returns count's answer for it; with no live wrapper it returns
// SQLITE_OK without counting.
int fail_or(int failure_code) { return active == nullptr ? SQLITE_OK : active->count(failure_code); }

int file_close(sqlite3_file* file) {
  sqlite3_file* real = real_of(file);
  // The underlying xOpen sets pMethods only when it succeeds, so a null means there is no real
  // file to close.
  return real->pMethods == nullptr ? SQLITE_OK : real->pMethods->xClose(real);
}
int file_read(sqlite3_file* file, void* data, int amount, sqlite3_int64 offset) {
  return real_of(file)->pMethods->xRead(real_of(file), data, amount, offset);
}
int file_write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  // The check runs before the real write, so a failed write leaves the file unchanged.
  if (const int rc = fail_or(SQLITE_IOERR_WRITE); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xWrite(real_of(file), data, amount, offset);
}
int file_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (const int rc = fail_or(SQLITE_IOERR_TRUNCATE); rc != SQLITE_OK) return rc;
  return real_of(file)->pMethods->xTruncate(real_of(file), size);
}
// A sync is counted and may fail, but never reaches the disk: a fault run
// makes hundreds of databases, and flushing each would be most of its time.
int file_sync(sqlite3_file*, int) { return fail_or(SQLITE_IOERR_FSYNC); }
int file_size(sqlite3_file* file, sqlite3_int64* size) {
  return real_of(file)->pMethods->xFileSize(real_of(file), size);
}
int file_lock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xLock(real_of(file), level); }
int file_unlock(sqlite3_file* file, int level) { return real_of(file)->pMethods->xUnlock(real_of(file), level); }
int file_check_reserved_lock(sqlite3_file* file, int* out) {
  return real_of(file)->pMethods->xCheckReservedLock(real_of(file), out);
}
int file_control(sqlite3_file* file, int op, void* arg) {
  return real_of(file)->pMethods->xFileControl(real_of(file), op, arg);
}
int file_sector_size(sqlite3_file* file) { return real_of(file)->pMethods->xSectorSize(real_of(file)); }
int file_device_characteristics(sqlite3_file* file) {
  return real_of(file)->pMethods->xDeviceCharacteristics(real_of(file));
}
int file_shm_map(sqlite3_file* file, int page, int size, int extend, void volatile** out) {
  return real_of(file)->pMethods->xShmMap(real_of(file), page, size, extend, out);
}
int file_shm_lock(sqlite3_file* file, int offset, int n, int flags) {
  return real_of(file)->pMethods->xShmLock(real_of(file), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* file) { real_of(file)->pMethods->xShmBarrier(real_of(file)); }
int file_shm_unmap(sqlite3_file* file, int delete_flag) {
  return real_of(file)->pMethods->xShmUnmap(real_of(file), delete_flag);
}
// Memory-mapped reads and writes would bypass xWrite; refusing the mapping
// makes SQLite fall back to xRead and xWrite.
int file_fetch(sqlite3_file*, sqlite3_int64, int, void** out) {
  *out = nullptr;
  return SQLITE_OK;
}
// There is nothing to release, because file_fetch never hands out a mapping.
int file_unfetch(sqlite3_file*, sqlite3_int64, void*) { return SQLITE_OK; }

// Version 3 tells SQLite that the shared-memory methods and xFetch/xUnfetch are present; the
// entries follow the member order of sqlite3_io_methods.
const sqlite3_io_methods faulty_methods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved_lock,
    file_control,
    file_sector_size,
    file_device_characteristics,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  FaultyFile* faulty = reinterpret_cast<FaultyFile*>(file);
  // Cleared first so that, if this open fails, the null pMethods keeps SQLite from calling xClose
  // on the wrapper.
  faulty->base.pMethods = nullptr;
  faulty->real = reinterpret_cast<sqlite3_file*>(faulty + 1);
  faulty->real->pMethods = nullptr;
  const bool writable = (flags & SQLITE_OPEN_READWRITE) != 0;
  if (writable) {
    // A writable open is counted before the real open, so the open chosen to fail never creates or
    // opens the file.
    if (const int rc = fail_or(SQLITE_IOERR); rc != SQLITE_OK) return rc;
  } else if ((flags & SQLITE_OPEN_MAIN_DB) != 0 && active != nullptr) {
    // Read-only main databases are tallied apart and never move the failure counter; other
    // read-only files are not counted at all.
    active->count_read_only_open();
  }
  const int rc = underlying->xOpen(underlying, name, faulty->real, flags, out_flags);
  if (rc != SQLITE_OK) return rc;
  // Set only after the real open succeeds, so the wrapper's methods always have an opened real
  // file behind them.
  faulty->base.pMethods = &faulty_methods;
  return SQLITE_OK;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) { return underlying->xDelete(underlying, name, sync_dir); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return underlying->xAccess(underlying, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return underlying->xFullPathname(underlying, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return underlying->xDlOpen(underlying, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { underlying->xDlError(underlying, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return underlying->xDlSym(underlying, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { underlying->xDlClose(underlying, handle); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return underlying->xRandomness(underlying, size, out); }
int vfs_sleep(sqlite3_vfs*, int micros) { return underlying->xSleep(underlying, micros); }
int vfs_current_time(sqlite3_vfs*, double* out) { return underlying->xCurrentTime(underlying, out); }
int vfs_get_last_error(sqlite3_vfs*, int size, char* out) {
  // The underlying VFS may leave xGetLastError null, and 0 is returned in that case.
  return underlying->xGetLastError == nullptr ? 0 : underlying->xGetLastError(underlying, size, out);
}
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) {
  return underlying->xCurrentTimeInt64(underlying, out);
}

}  // namespace

FaultySqliteVfs::FaultySqliteVfs(std::uint64_t fail_at, int code) : fail_at_(fail_at), code_(code) {
  // active is shared by every instance, so a second live instance would take over the counting of
  // the first.
  if (active != nullptr) throw std::logic_error("one faulty SQLite VFS at a time");
  sqlite3_initialize();
  underlying = sqlite3_vfs_find(nullptr);
  if (underlying == nullptr) throw std::runtime_error("no default SQLite VFS");
  // Version 2 makes SQLite read xCurrentTimeInt64; the version-3 system-call members stay zero
  // from the vfs_{} initializer.
  vfs_.iVersion = 2;
  // Each file buffer holds the wrapper's struct followed by the underlying VFS's own file struct.
  vfs_.szOsFile = static_cast<int>(sizeof(FaultyFile)) + underlying->szOsFile;
  vfs_.mxPathname = underlying->mxPathname;
  vfs_.zName = "quillmoth_faulty";
  vfs_.xOpen = vfs_open;
  vfs_.xDelete = vfs_delete;
  vfs_.xAccess = vfs_access;
  vfs_.xFullPathname = vfs_full_pathname;
  vfs_.xDlOpen = vfs_dl_open;
  vfs_.xDlError = vfs_dl_error;
  vfs_.xDlSym = vfs_dl_sym;
  vfs_.xDlClose = vfs_dl_close;
  vfs_.xRandomness = vfs_randomness;
  vfs_.xSleep = vfs_sleep;
  vfs_.xCurrentTime = vfs_current_time;
  vfs_.xGetLastError = vfs_get_last_error;
  vfs_.xCurrentTimeInt64 = vfs_current_time_int64;
  // Set before registering and undone if registration fails, so a failed construction does not
  // block the next one.
  active = this;
  if (sqlite3_vfs_register(&vfs_, 1) != SQLITE_OK) {
    active = nullptr;
    throw std::runtime_error("cannot register the faulty SQLite VFS");
  }
}

FaultySqliteVfs::~FaultySqliteVfs() {
  sqlite3_vfs_unregister(&vfs_);
  // Makes the VFS found at construction SQLite's default again.
  sqlite3_vfs_register(underlying, 1);
  active = nullptr;
}

int FaultySqliteVfs::count(int failure_code) {
  // The pre-increment numbers operations from 1, so a fail_at of 0 never matches and only counts.
  // For example, with fail_at 3, a writable open (1) and two writes (2, 3) make the second write
  // return SQLITE_IOERR_WRITE, or SQLITE_FULL when code_ is SQLITE_FULL; every later operation
  // succeeds.
  const std::uint64_t n = ++operations_;
  if (n != fail_at_) return SQLITE_OK;
  // SQLITE_FULL stands for a full disk whatever the step; SQLITE_IOERR
  // takes the step's own extended code.
  return code_ == SQLITE_FULL ? SQLITE_FULL : failure_code;
}

}  // namespace quillmoth::testing
