#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it once per kind, one job at a
# time, each kind on its own working corpus seeded from the fixtures, this
# folder's corpus and the regression inputs.
#
#   tests/fuzz/run_fuzz.sh --seconds 12            # CI: a short run per kind
#   tests/fuzz/run_fuzz.sh --runs 2100000 --merge  # the long run
#
# Options: --seconds N or --runs N per kind; --kinds ZIP,LZH,ARC,ZOO,ARJ (or
# CONTENT: recognition by content, checked walks and descriptions alone);
# --work DIR (default /dev/shm/archives-fuzz-work, kept between runs);
# --max-len N (default 4096); --merge folds what the run found into
# tests/fuzz/corpus; --sanitizers LIST (default address,undefined; the long
# content runs take "undefined" alone, several times faster) and --timeout N
# (seconds an input may take, default 2; more for a run beside other work).
# Exits 1 when any kind left an artifact (crash, hang,
# leak, out of memory) or the fuzzer failed.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)

limit=(-max_total_time=12)
kinds=ZIP,LZH,ARC,ZOO,ARJ
work=/dev/shm/archives-fuzz-work
maxlen=4096
merge=0
sanitizers=address,undefined
timeout=2
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    --runs) limit=(-runs="$2"); shift 2 ;;
    --kinds) kinds="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --max-len) maxlen="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    --sanitizers) sanitizers="$2"; shift 2 ;;
    --timeout) timeout="$2"; shift 2 ;;
    *) echo "run_fuzz.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
[ -d "$(dirname "$work")" ] || work=/tmp/archives-fuzz-work

build="$root/build-fuzz"
[ "$sanitizers" = address,undefined ] || build="$root/build-fuzz-${sanitizers//,/-}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARCHIVES_FUZZ=ON -DARCHIVES_BUILD_TESTS=OFF -DARCHIVES_FUZZ_SANITIZERS="$sanitizers" >/dev/null
cmake --build "$build" -j2 --target archives_fuzzer >/dev/null
fuzzer="$build/tests/fuzz/archives_fuzzer"

mkdir -p "$work" "$work/files"
# The target's own directory for its input file; a run that ends on its time
# limit leaves it behind, so it lives in the work folder.
export ARCHIVES_FUZZ_DIR="$work/files"
seeds="$work/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
# The archives among the fixtures, those in their folders (rar/,
# recognition/) too; a name kept per folder so that none overwrites another.
while IFS= read -r -d '' f; do
  case "$f" in *.arcdir|*.md|*.sh|*.py|*.json|*/COPYING*) continue ;; esac
  relative="${f#"$root"/tests/fixtures/}"
  cp "$f" "$seeds/${relative//\//_}"
done < <(find "$root"/tests/fixtures -type f -print0)
cp "$root"/tests/fuzz/corpus/* "$root"/tests/fuzz/regressions/* "$seeds/" 2>/dev/null || true

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:handle_abort=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
printf '%-5s %12s %8s %8s %8s %8s %8s\n' kind executions crashes hangs leaks ooms other
IFS=, read -r -a kindList <<< "$kinds"
for kind in "${kindList[@]}"; do
  corpus="$work/corpus-$kind"
  artifacts="$work/artifacts-$kind"
  mkdir -p "$corpus" "$artifacts"
  log="$work/$kind.log"
  set +e
  ARCHIVES_FUZZ_KINDS="$kind" "$fuzzer" "${limit[@]}" -timeout="$timeout" -rss_limit_mb=2048 -max_len="$maxlen" \
    -dict="$root/tests/fuzz/archives.dict" -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  count() { find "$artifacts" -name "$1-*" | wc -l; }
  crashes=$(count crash); hangs=$(count timeout); leaks=$(count leak); ooms=$(count oom)
  other=$(grep -c -E 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error:' "$log" || true)
  printf '%-5s %12s %8s %8s %8s %8s %8s\n' "$kind" "${runs:-?}" "$crashes" "$hangs" "$leaks" "$ooms" "$other"
  if [ "$rc" -ne 0 ] || [ $((crashes + hangs + leaks + ooms + other)) -ne 0 ]; then
    status=1
    echo "  $kind: fuzzer exit $rc; log $log; artifacts in $artifacts" >&2
    tail -30 "$log" >&2
  fi
done

if [ "$merge" -eq 1 ] && [ "$status" -eq 0 ]; then
  # Keeps the inputs that add coverage for any kind; the replay test runs them.
  mkdir -p "$root/tests/fuzz/corpus"
  corpora=()
  for kind in "${kindList[@]}"; do corpora+=("$work/corpus-$kind"); done
  "$fuzzer" -merge=1 -max_len="$maxlen" "$root/tests/fuzz/corpus" "${corpora[@]}" >"$work/merge.log" 2>&1
  echo "merged: $(ls "$root/tests/fuzz/corpus" | wc -l) inputs in tests/fuzz/corpus"
fi
exit $status
