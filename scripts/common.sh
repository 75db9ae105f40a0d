# Shared by the README's commands: install what is missing, then configure.
set -euo pipefail

QUILLMOTH_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages the build needs, each with a file that shows it is present.
quillmoth_install_missing() {
  local -a wanted=(
    "cmake:/usr/bin/cmake"
    "ninja-build:/usr/bin/ninja"
    "g++:/usr/bin/g++"
    "sqlite3:/usr/bin/sqlite3"
    "libsqlite3-dev:/usr/include/sqlite3.h"
    "libyaml-dev:/usr/include/yaml.h"
    "zlib1g-dev:/usr/include/zlib.h"
    "libgtest-dev:/usr/include/gtest/gtest.h"
    "libbenchmark-dev:/usr/include/benchmark/benchmark.h"
    "pkg-config:/usr/bin/pkg-config"
  )
  local -a missing=()
  local entry
  for entry in "${wanted[@]}"; do
    [ -e "${entry#*:}" ] || missing+=("${entry%%:*}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}" >&2
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
}

quillmoth_jobs() {
  nproc 2>/dev/null || echo 2
}

# The pinned trace engine of the Perfetto check (tests/perfetto/trace_check),
# installed from its lock file. Without it that check is skipped, never
# passed.
quillmoth_prepare_trace_check() {
  local dir="$QUILLMOTH_ROOT/tests/perfetto/trace_check"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    echo "installing: nodejs npm" >&2
    { $sudo apt-get update -q && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q nodejs npm; } ||
      { echo "trace check: nodejs and npm could not be installed" >&2; return 0; }
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >&2) ||
    echo "trace check: npm ci failed; the trace engine check will be skipped" >&2
}
