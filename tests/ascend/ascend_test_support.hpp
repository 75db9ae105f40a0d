/*
 * Helpers shared by the loader tests. They load one profile database with fixed options, move
 * named fixture databases into a folder layout, print symbol ids as text, and dump a loaded
 * profile to one string so two loads can be compared with a single equality. `load_ascend` fixes
 * the source kind and passes false for the flag, so tests vary only the path, the thread count and
 * the diagnostics sink.
 */
#pragma once

#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "ascend/ascend_loader.hpp"
#include "model/native_ir.hpp"
#include "support/fixtures.hpp"

namespace quillmoth::testing {

inline std::string symbol_text(const NativeIr& profile, SymbolId id) {
  // An invalid id prints as "-", so expectations can name an absent symbol without checking
  // validity first. A valid id outside the table makes `at()` throw.
  return id.valid() ? profile.symbols.at(id) : "-";
}

inline NativeIr load_ascend(const std::string& path, std::uint64_t threads = 1,
                            DiagnosticsSink& diagnostics = discarded_diagnostics()) {
  // By default warnings go to a sink that discards them; tests that inspect warnings pass their
  // own sink.
  return load_ascend_profile(AscendLoadOptions{path, "ascend_sqlite_hot_path", threads, false, &diagnostics});
}

// A split profile folder below `dir`: each (fixture, relative path) pair
// places that fixture database there. Returns the folder.
inline std::string make_split_profile_folder(
    const TempDir& dir, const std::filesystem::path& folder,
    std::initializer_list<std::pair<const char*, const char*>> databases) {
  const std::filesystem::path root = dir.path() / folder;
  for (const auto& [fixture, relative] : databases) {
    const std::filesystem::path target = root / relative;
    // Parent folders are made first because `rename` does not create missing directories. Relative
    // paths may be nested, such as "a/b/x.db".
    std::filesystem::create_directories(target.parent_path());
    // The fixture is moved, not copied, so after the loop each database exists only at its place
    // inside the folder.
    std::filesystem::rename(fixture_db(dir, fixture), target);
  }
  return root.string();
}

// Every loaded row of the profile as text, for comparing two loads whole.
inline std::string describe_profile(const NativeIr& p) {
  std::ostringstream out;
  // Each table is printed in stored order, with ids as raw values. Two loads therefore compare
  // equal only when their rows, their row order and the ids they reference all match.
  for (const auto& r : p.source_refs) out << "ref " << r.source_kind << ' ' << r.source_table << '\n';
  for (const auto& r : p.streams) out << "stream " << r.source_ref_id.value << ' ' << r.device_id << ' ' << r.stream_id << '\n';
  for (const auto& r : p.trace_events) {
    out << "event " << r.source_ref_id.value << ' ' << r.source_row_id << ' ' << r.device_id << ' ' << r.stream_id
        << ' ' << r.start_ns << ' ' << r.end_ns << ' ' << r.raw_name.value << '\n';
  }
  for (const auto& r : p.tasks) {
    out << "task " << r.trace_event_id.value << ' ' << r.task_id << ' ' << r.global_task_id << ' ' << r.connection_id
        << ' ' << r.context_id << ' ' << r.task_type.value << ' ' << r.op_name.value << ' ' << r.op_type.value << ' '
        << r.compute_task_type.value << ' ' << r.comm_name.value << ' ' << r.model_id << ' '
        << r.comm_task_type.value << '\n';
  }
  for (const auto& r : p.runtime_calls) {
    out << "call " << r.source_row_id << ' ' << r.start_ns << ' ' << r.end_ns << ' ' << r.correlation_id << ' '
        << r.global_tid << ' ' << r.process_id << ' ' << r.thread_id << ' ' << r.context_id << ' '
        << r.has_device_id << ' ' << r.device_id << ' ' << r.api_type.value << ' ' << r.api_name.value << '\n';
  }
  for (const auto& r : p.communication_ops) {
    out << "op " << r.trace_event_id.value << ' ' << r.connection_id << ' ' << r.op_id << ' ' << r.linked_task_count
        << ' ' << r.linked_stream_count << ' ' << r.op_name.value << ' ' << r.op_type.value << ' '
        << r.linked_task_name.value << ' ' << r.linked_task_type.value << '\n';
  }
  // The interned texts are printed in table order. A difference in interning order alone therefore
  // also makes two dumps differ.
  for (const auto& text : p.symbols.texts()) out << "symbol " << text << '\n';
  for (const auto& text : p.strings.texts()) out << "string " << text << '\n';
  return out.str();
}

}  // namespace quillmoth::testing
