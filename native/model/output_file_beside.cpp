#include "model/output_file_beside.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "model/sqlite_connection.hpp"

namespace quillmoth {

namespace fs = std::filesystem;

namespace {

std::atomic<output_file_testing::FaultHook> fault_hook{nullptr};

// The errno value a test injects into this step, or 0.
int injected_fault(OutputFileStep step) {
  const output_file_testing::FaultHook hook = fault_hook.load(std::memory_order_relaxed);
  return hook == nullptr ? 0 : hook(step);
}

// Runs one step of the file unless a test fails it first; a failed step
// answers false with errno set.
template <class Step>
bool run_step(OutputFileStep step, Step&& run) {
  if (const int fault = injected_fault(step); fault != 0) {
    errno = fault;
    return false;
  }
  return run();
}

// SQLite's companions of a database built in the file: a journal a failed
// transaction could not remove, and the WAL files of a WAL database.
constexpr const char* kSqliteCompanions[] = {"-journal", "-wal", "-shm"};

// The unpublished output files of the run, as the stop-signal handler finds
// them: each slot is null or points at one file's list of names. The
// handler only loads these, unlinks and exits, which is safe in a signal
// handler; the names were prepared when the file was made.
constexpr int kStopSlots = 64;
std::atomic<const char*> stop_slots[kStopSlots];
// Set by the first stop signal; a file whose names it may be reading then
// keeps them until the program ends.
std::atomic<bool> stopping{false};
static_assert(std::atomic<const char*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The slot that now lists `names`, or -1 when more files than slots are
// open at once (such a file is then left to its destructor).
int list_for_stop(const char* names) {
  for (int slot = 0; slot < kStopSlots; ++slot) {
    const char* expected = nullptr;
    if (stop_slots[slot].compare_exchange_strong(expected, names)) return slot;
  }
  return -1;
}

// Holds SIGINT and SIGTERM back on this thread while it lives: a file made
// and listed under it is never seen by the handler made but not yet listed.
class StopSignalsHeld {
 public:
  StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stops, &previous_);
  }
  ~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
};

[[noreturn]] void park_until_exit() {
  for (;;) pause();
}

void on_stop_signal(int signal_number) {
  // A second signal, on another thread, waits for the first to end the run.
  if (stopping.exchange(true)) park_until_exit();
  for (const std::atomic<const char*>& slot : stop_slots) {
    const char* name = slot.load();
    if (name == nullptr) continue;
    while (*name != '\0') {
      unlink(name);
      while (*name != '\0') ++name;
      ++name;
    }
  }
  _exit(128 + signal_number);
}

}  // namespace

void create_output_parent_directories(const fs::path& target, std::string_view advice) {
  if (!target.has_parent_path()) return;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (!error) return;
  std::string message = "failed to create output directory: " + target.parent_path().string() + ": " + error.message();
  message += advice;
  throw std::runtime_error(message);
}

void remove_outputs_on_stop_signals() {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(signal_number, &action, nullptr);
  }
}

namespace output_file_testing {

void set_fault_hook(FaultHook hook) { fault_hook.store(hook, std::memory_order_relaxed); }

}  // namespace output_file_testing

OutputFileBeside::OutputFileBeside(const fs::path& target)
    : target_(target), path_((target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string()) {
  const auto fail = [&](int error) {
    throw std::runtime_error("failed to open output path: " + target.string() + ": " + std::strerror(error));
  };
  {
    // A stop signal between making the file and listing it would leave it.
    const StopSignalsHeld held;
    if (!run_step(OutputFileStep::open, [&] { return (fd_ = mkstemp(path_.data())) >= 0; })) fail(errno);
    stop_names_ = path_ + '\0';
    for (const char* companion : kSqliteCompanions) stop_names_ += path_ + companion + '\0';
    stop_names_ += '\0';
    stop_slot_ = list_for_stop(stop_names_.c_str());
  }
  // mkstemp makes the file private (0600); an output is readable like any
  // file the user writes.
  if (fchmod(fd_, 0644) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    std::error_code ignored;
    fs::remove(path_, ignored);
    forget_on_stop();
    fail(error);
  }
}

OutputFileBeside::~OutputFileBeside() {
  close();
  if (!bulk_loaded_.empty()) unmark_bulk_loaded_file(bulk_loaded_);
  if (!published_) {
    std::error_code ignored;
    fs::remove(path_, ignored);
    for (const char* companion : kSqliteCompanions) fs::remove(path_ + companion, ignored);
  }
  // Only now: a signal before this line still finds the files to remove.
  forget_on_stop();
}

void OutputFileBeside::forget_on_stop() noexcept {
  if (stop_slot_ < 0) return;
  stop_slots[stop_slot_].store(nullptr);
  stop_slot_ = -1;
  // A handler that loaded the slot before it was cleared may still read
  // the names; it ends the program, so this thread waits for that.
  if (stopping.load()) park_until_exit();
}

bool OutputFileBeside::write(const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  for (std::size_t done = 0; done < size;) {
    if (fd_ < 0) {
      errno = EBADF;
      return false;
    }
    ssize_t n = -1;
    if (!run_step(OutputFileStep::write, [&] { return (n = ::write(fd_, bytes + done, size - done)) > 0; })) {
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void OutputFileBeside::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void OutputFileBeside::close_for_database() {
  close();
  std::error_code error;
  const fs::path absolute = fs::absolute(fs::path(path_), error);
  if (error) return;
  bulk_loaded_ = absolute.string();
  mark_bulk_loaded_file(bulk_loaded_);
}

void OutputFileBeside::publish(const std::string& failure) {
  const auto fail = [&](int error) { throw std::runtime_error(failure + ": " + std::strerror(error)); };
  // Once published the file is no longer the run's own.
  if (!bulk_loaded_.empty()) unmark_bulk_loaded_file(std::exchange(bulk_loaded_, std::string()));
  // A file written by its path (a database) is opened again to be synced:
  // its bytes are on the disk, whole, before its name is.
  if (fd_ < 0 && !run_step(OutputFileStep::open, [&] { return (fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC)) >= 0; })) {
    fail(errno);
  }
  if (!run_step(OutputFileStep::sync, [&] { return ::fdatasync(fd_) == 0; })) fail(errno);
  // The descriptor goes whatever the close answers; a refused close may
  // have lost written bytes.
  const int fd = fd_;
  fd_ = -1;
  const int fault = injected_fault(OutputFileStep::close);
  if (::close(fd) != 0) fail(errno);
  if (fault != 0) fail(fault);
  if (!run_step(OutputFileStep::rename, [&] { return std::rename(path_.c_str(), target_.c_str()) == 0; })) {
    fail(errno);
  }
  published_ = true;
  forget_on_stop();
}

}  // namespace quillmoth
