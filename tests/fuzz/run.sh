#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
# Not part of CI. Usage: tests/fuzz/run.sh [seconds per target, default 180]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-180}"
out="${CORVANE_FUZZ_DIR:-build-fuzz}"
mkdir -p "$out"
flags=(-std=c++2b -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -isystem tests/fuzz/compat -Isrc -DCORVANE_VERSION=\"fuzz\")
common=(src/support/json_read.cpp src/support/json_write.cpp src/support/json_records.cpp src/support/unicode.cpp src/agent/tool_types.cpp)
clang++ "${flags[@]}" tests/fuzz/fuzz_parse_tool_calls.cpp src/agent/tool_parser.cpp "${common[@]}" -lfmt \
  -licui18n -licuuc -o "$out/fuzz_parse_tool_calls"
clang++ "${flags[@]}" tests/fuzz/fuzz_tool_call_reader.cpp "${common[@]}" -lfmt -o "$out/fuzz_tool_call_reader"

for target in fuzz_parse_tool_calls fuzz_tool_call_reader; do
  corpus="$out/corpus-$target"
  mkdir -p "$corpus"
  cp tests/fuzz/seeds/"$target"/* "$corpus"/ 2>/dev/null || true
  echo "== $target for ${seconds}s (log: $out/$target.log)"
  status=0
  "$out/$target" "$corpus" -dict=tests/fuzz/json.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$out/$target-" >"$out/$target.log" 2>&1 || status=$?
  grep -E '^(Done|stat::)|ERROR|SUMMARY|Test unit written' "$out/$target.log" || true
  echo "== $target exit status $status"
  [ "$status" = 0 ] || failed=1
done
exit "${failed:-0}"
