#!/usr/bin/env bash
# Builds the guard fuzzer with clang's libFuzzer (not part of the test run).
#   tests/fuzz/build.sh && build/fuzz/guard_fuzzer -dict=tests/fuzz/guard.dict -max_total_time=300 build/fuzz/corpus
set -euo pipefail
cd "$(dirname "$0")/../.."
out=build/fuzz
mkdir -p "$out/corpus"
printf "SELECT 1 AS n" > "$out/corpus/select"
printf "SELECT '--'; DROP TABLE t" > "$out/corpus/literal"
printf "SELECT 1 /* a /* b */ c */ -- x\nFROM [t]" > "$out/corpus/comments"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined \
  -Itests/fuzz/shim -Isrc \
  tests/fuzz/guard_fuzzer.cpp src/mcp_sql/sql_guard.cpp src/support/unicode.cpp \
  $(pkg-config --cflags --libs icu-uc) -lfmt -o "$out/guard_fuzzer"
echo "built $out/guard_fuzzer"
