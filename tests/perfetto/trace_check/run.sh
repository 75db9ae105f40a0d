#!/usr/bin/env bash
# Checks Perfetto documents as a viewer would read them: strict UTF-8 JSON
# (python3 -m json.tool), an intact gzip member (gzip -t), and the pinned
# trace engine (check.mjs). Exits 77, reported as skipped, when the engine
# is not installed (the npm registry could not be reached).
#
#   run.sh QUILLMOTH FIXTURE.sql [SAMPLES_DIR]
# exports the fixture's timeline as .json and .json.gz, and, for every
# sample present, runs `quillmoth S --output a.db --perfetto-out t.json.gz`
# on a copy and checks that timeline too.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
quillmoth="$1"
fixture="$2"
samples="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! command -v node >/dev/null || [ ! -d "$here/node_modules/@paulirish/trace_engine" ]; then
  echo "trace check skipped: the trace engine is not installed (npm ci in $here)"
  exit 77
fi

check() {
  local document="$1"
  if [[ "$document" == *.gz ]]; then
    gzip -t "$document"
    gzip -dc "$document" | python3 -X utf8 -c 'import json,sys; json.load(open(0, encoding="utf-8", errors="strict"))'
  else
    python3 -X utf8 -m json.tool "$document" >/dev/null
  fi
  (cd "$here" && node check.mjs "$document")
}

sqlite3 -bail "$work/timeline.db" ".read '$fixture'"
"$quillmoth" export-perfetto "$work/timeline.db" --output "$work/t.json" 2>/dev/null
"$quillmoth" export-perfetto "$work/timeline.db" --output "$work/t.json.gz" 2>/dev/null
check "$work/t.json"
check "$work/t.json.gz"

checked=0
if [ -n "$samples" ] && [ -d "$samples" ]; then
  while IFS= read -r -d '' sample; do
    name="$(basename "$sample")"
    mkdir -p "$work/$name"
    for companion in "$sample" "$sample-wal" "$sample-shm"; do
      [ -e "$companion" ] && cp "$companion" "$work/$name/"
    done
    if ! "$quillmoth" "$work/$name/$name" --output "$work/$name/a.db" --perfetto-out "$work/$name/t.json.gz" \
        2>"$work/$name/err"; then
      echo "sample $name: the run failed" >&2
      cat "$work/$name/err" >&2
      exit 1
    fi
    check "$work/$name/t.json.gz"
    printed="$(sed -n 's/^  repeat_body_slices: //p' "$work/$name/err")"
    expected="$(sqlite3 "$work/$name/a.db" \
      "SELECT COALESCE(SUM(n.repeat_count), 0) FROM quillmoth_tree_node_occurrence AS o
       JOIN quillmoth_v_tree_node AS n ON n.node_id = o.node_id AND n.db_idx = o.db_idx
        AND n.device_id = o.device_id AND n.view_name = o.view_name WHERE n.kind = 'repeat'")"
    if [ "$printed" != "$expected" ]; then
      echo "sample $name: repeat_body_slices $printed, the repeat occurrences hold $expected bodies" >&2
      exit 1
    fi
    checked=$((checked + 1))
  done < <(find "$samples" \( -name '*.sqlite' -o -name '*.db' \) -print0 | sort -z)
fi
echo "trace check passed: the fixture's timeline and $checked samples"
