#!/usr/bin/env bash
# Fuzzes each harness of a fuzz-preset build for a bounded time, one after
# the other on one core, starting from its saved inputs.  New inputs go to
# a scratch copy, never into fuzz/corpus/.  Exits non-zero on the first
# finding and names the input that caused it.
#   fuzz/run.sh [build-dir] [seconds-per-harness]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build/fuzz}"
seconds="${2:-45}"
scratch="$build/fuzz-run"
harnesses=(wav_reader cv_defaults convert_list programming_run receiver_stream image_reader)

for name in "${harnesses[@]}"; do
  rm -rf "$scratch/$name"
  mkdir -p "$scratch/$name/corpus" "$scratch/$name/findings"
  cp "$here/corpus/$name/"* "$scratch/$name/corpus/"
  dict=()
  [ -f "$here/dict/$name.dict" ] && dict=("-dict=$here/dict/$name.dict")
  echo "fuzz: $name for $seconds s"
  if ! "$build/fuzz/fuzz_$name" "$scratch/$name/corpus" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -malloc_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$scratch/$name/findings/" >"$scratch/$name/log" 2>&1; then
    tail -n 60 "$scratch/$name/log"
    echo "fuzz: FINDING in $name:" "$scratch/$name/findings/"*
    exit 1
  fi
  grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/$name/log" || tail -n 3 "$scratch/$name/log"
done
