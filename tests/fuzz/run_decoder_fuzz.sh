#!/usr/bin/env bash
# Builds the decoders' fuzz target with clang and runs it on raw method
# streams (layout in decoder_target.cpp), seeded from decoder_corpus/.
#
#   tests/fuzz/run_decoder_fuzz.sh --seconds 20            # CI: a short run
#   tests/fuzz/run_decoder_fuzz.sh --runs 10000000 --merge # the long run
#
# Options: --seconds N or --runs N; --work DIR (default
# /dev/shm/archives-decoder-fuzz, kept between runs); --max-len N (default
# 4096); --merge folds what the run found into decoder_corpus/;
# --sanitizers LIST and --timeout N as in run_fuzz.sh. Exits 1 when
# the run left an artifact (crash, hang, leak, out of memory) or failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

limit=(-max_total_time=20)
work=/dev/shm/archives-decoder-fuzz
maxlen=4096
merge=0
sanitizers=address,undefined
timeout=2
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --max-len) maxlen="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    --sanitizers) sanitizers="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    *) echo "run_decoder_fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -d "$(dirname "$work")" ] || work=/tmp/archives-decoder-fuzz

build="$root/build-fuzz"
[ "$sanitizers" = address,undefined ] || build="$root/build-fuzz-${sanitizers//,/-}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARCHIVES_FUZZ=ON -DARCHIVES_BUILD_TESTS=OFF -DARCHIVES_FUZZ_SANITIZERS="$sanitizers" >/dev/null
cmake --build "$build" -j2 --target decoders_fuzzer >/dev/null
fuzzer="$build/tests/fuzz/decoders_fuzzer"

corpus="$work/corpus"
artifacts="$work/artifacts"
mkdir -p "$corpus" "$artifacts"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
log="$work/fuzz.log"
set +e
"$fuzzer" "${limit[@]}" -timeout="$timeout" -rss_limit_mb=2048 -max_len="$maxlen" -artifact_prefix="$artifacts/" \
  -print_final_stats=1 "$corpus" "$root/tests/fuzz/decoder_corpus" >"$log" 2>&1
rc=$?
set -e
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
artifactCount=$(find "$artifacts" -type f | wc -l)
reports=$(grep -c -E 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:|decoder rule broken' "$log" || true)
echo "decoders: ${runs:-?} executions, $artifactCount artifacts, $reports reports"
if [ "$rc" -ne 0 ] || [ "$artifactCount" -ne 0 ] || [ "$reports" -ne 0 ]; then
  echo "decoders: fuzzer exit $rc; log $log; artifacts in $artifacts" >&2
  tail -30 "$log" >&2
  exit 1
fi
if [ "$merge" -eq 1 ]; then
  "$fuzzer" -merge=1 -max_len="$maxlen" "$root/tests/fuzz/decoder_corpus" "$corpus" >"$work/merge.log" 2>&1
  echo "merged: $(ls "$root/tests/fuzz/decoder_corpus" | wc -l) inputs in tests/fuzz/decoder_corpus"
fi
