#!/usr/bin/env bash
# Fuzzes one or all targets for a given time with libFuzzer (clang, ASan +
# UBSan) and prints what each did.
#   scripts/fuzz.sh [-t SECONDS] [-j PROCESSES] [-m BYTES] [-r MEGABYTES] [TARGET...]
#     -t  seconds per target (default 600); the targets run side by side
#     -j  processes per target, sharing its corpus (default 1)
#     -m  the largest input tried, in bytes (default 8388608: 8 MiB, room
#         for pictures of the sizes users have)
#     -r  memory per process in MB, beyond which libFuzzer reports the
#         input as out of memory (default 3072). One allocation may be
#         larger, up to the 4 GB of the largest picture a file may claim:
#         the readers take a picture's memory as the system gives it, and it
#         counts only once rows are stored into it.
#     TARGET: decode, plugin, bmp, png, roundtrip, wic_stream, pixbuf, qt_image (default: every one this tree has)
# Where build/native and build/web are built, the CBF targets' corpora are
# then replayed through the WebAssembly module too (tests/fuzz/replay_web.mjs).
# Work lands in build/fuzz/work/TARGET/: corpus/ (grown from the committed
# seeds in tests/fuzz/corpus/ and, for the CBF targets, the large pictures
# that make_corpus --large writes once into build/fuzz/work/large-cbf/),
# artifacts/ (inputs that found a fault, kept until removed) and one log per
# process. Exit status 1 when any target has a finding in artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
processes=1
max_len=8388608
rss_mb=3072
while getopts "t:j:m:r:h" option; do
  case $option in
    t) seconds=$OPTARG ;;
    j) processes=$OPTARG ;;
    m) max_len=$OPTARG ;;
    r) rss_mb=$OPTARG ;;
    *) sed -n '2,17p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# The committed corpus folder each target starts from.
declare -A seeds=([decode]=cbf [plugin]=cbf [bmp]=bmp [png]=png [roundtrip]=picture [wic_stream]=cbf [pixbuf]=cbf [qt_image]=cbf)

bash scripts/setup.sh
build=build/fuzz
if [ ! -f $build/build.ninja ]; then
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
    -DCBF_SANITIZE=ON -DCBF_FUZZ=ON >/dev/null
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for name in decode plugin bmp png roundtrip wic_stream pixbuf qt_image; do
    [ -f "tests/fuzz/${name}_fuzz.cpp" ] && targets+=("$name")
  done
fi
for name in "${targets[@]}"; do
  [ -n "${seeds[$name]:-}" ] || { echo "fuzz: unknown target $name" >&2; exit 2; }
done
cmake --build $build -j8 --target make_corpus "${targets[@]/#/fuzz_}"

# libFuzzer only makes inputs as large as it is given: large pictures,
# too large to commit, are made here once.
large=$build/work/large-cbf
if [ ! -d $large ]; then
  mkdir -p $large.new
  $build/tests/fuzz/make_corpus --large $large.new
  mv $large.new $large
fi

pids=()
for name in "${targets[@]}"; do
  work=$build/work/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  rm -f "$work"/log-*.txt
  for ((i = 1; i <= processes; ++i)); do
    # New inputs go into the first folder only: the committed seeds stay as
    # they are. The outer timeout is a safety net for a wedged process.
    seeded=("tests/fuzz/corpus/${seeds[$name]}")
    [ "${seeds[$name]}" = cbf ] && seeded+=("$large")
    timeout $((seconds + 120)) "$build/tests/fuzz/fuzz_$name" "$work/corpus" "${seeded[@]}" \
      -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb="$rss_mb" -malloc_limit_mb=4200 \
      -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" >"$work/log-$i.txt" 2>&1 &
    pids+=($!)
  done
done
echo "fuzz: ${targets[*]}: ${seconds}s each, $processes process(es) per target, inputs up to $max_len bytes, ${rss_mb} MB each"
for pid in "${pids[@]}"; do wait "$pid" || true; done

status=0
printf '%-10s %14s %12s %8s %10s %12s %9s\n' target executions 'over 1 MiB' corpus 'corpus MB' 'largest B' findings
for name in "${targets[@]}"; do
  work=$build/work/$name
  # A process that was killed (out of memory, say) printed no figures.
  runs=$({ grep -ho 'stat::number_of_executed_units: *[0-9]*' "$work"/log-*.txt || true; } |
    awk '{s += $2} END {print s + 0}')
  # Of the mutated inputs, those over 1 MiB: the mutators count them; a
  # target without one shows -.
  over_mib=$(sed -n 's/^mutator: [0-9]* inputs made, \([0-9]*\) of them over 1 MiB$/\1/p' "$work"/log-*.txt |
    awk '{n++; s += $1} END {print n ? s : "-"}')
  findings=$(find "$work/artifacts" -type f | wc -l)
  sizes=$(find "$work/corpus" -type f -printf '%s\n' | awk '{n++; s += $1; if ($1 > m) m = $1} END {printf "%d %.1f %d", n, s / 1048576, m}')
  printf '%-10s %14s %12s %8s %10s %12s %9s\n' "$name" "$runs" "$over_mib" $sizes "$findings"
  if [ "$findings" -gt 0 ]; then
    status=1
    find "$work/artifacts" -type f -printf '  %p\n'
  fi
done

# The CBF targets' corpora, grown and large, through both WebAssembly
# builds of the module against cbf2bmp, where both are built.
cbf_corpora=()
for name in "${targets[@]}"; do
  [ "${seeds[$name]}" = cbf ] && cbf_corpora+=("$build/work/$name/corpus")
done
if [ ${#cbf_corpora[@]} -gt 0 ] && [ -f build/web/module/cbfconv.js ] && [ -x build/native/tools/cbf2bmp ]; then
  node tests/fuzz/replay_web.mjs "${cbf_corpora[@]}" "$large" || status=1
fi
exit $status
