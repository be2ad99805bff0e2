#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzzer/) the way continuous-fuzzing services expect:
# compilers and flags from CC, CXX, CFLAGS and CXXFLAGS, the engine from LIB_FUZZING_ENGINE,
# and into OUT each target's binary, named after its folder, with its seed corpus beside it
# as <target>_seed_corpus.zip and its options file, <target>.options, where it has one.
#
# On such a service the environment carries the sanitizer and coverage flags for the whole
# build. Run by hand with none of them set, it builds like the `fuzz` preset: clang, with
# AddressSanitizer and UndefinedBehaviorSanitizer everywhere and coverage guidance in the
# code each target explores, into build-oss/out.
#
# Everything here is 32-bit x86 (the drivers and the simulator that runs them), so a service
# must build for the i386 architecture.
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
out=${OUT:-$src/build-oss/out}
build=${WORK:-$src/build-oss}/cmake

if [[ -z ${CFLAGS+set} && -z ${CXXFLAGS+set} ]]; then
  sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  CFLAGS=$sanitizers
  CXXFLAGS=$sanitizers
  LDFLAGS=${LDFLAGS:-"-fsanitize=address,undefined"}
  coverage="-fsanitize=fuzzer-no-link"
else
  coverage=""  # the service's flags already instrument the whole build
fi

targets=()
for dir in "$src"/fuzz/*_fuzzer/; do targets+=("$(basename "$dir")"); done

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER="${CC:-clang}" -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
  -DCMAKE_C_FLAGS="${CFLAGS:-}" -DCMAKE_CXX_FLAGS="${CXXFLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS:-}" \
  -DVOK_FUZZING_ENGINE="${LIB_FUZZING_ENGINE:--fsanitize=fuzzer}" -DVOK_FUZZ_COVERAGE="$coverage" \
  -DVOK_BUILD_TESTS=OFF -DVOK_BUILD_IMAGES=OFF >/dev/null
cmake --build "$build" --target "${targets[@]}"

mkdir -p "$out"
for target in "${targets[@]}"; do
  cp "$build/fuzz/$target/$target" "$out/"
  [[ -f $src/fuzz/$target/$target.options ]] && cp "$src/fuzz/$target/$target.options" "$out/"
  seeds=("$src/fuzz/$target/corpus"/*)
  rm -f "$out/${target}_seed_corpus.zip"
  [[ -e ${seeds[0]} ]] && python3 -m zipfile -c "$out/${target}_seed_corpus.zip" "${seeds[@]}"
done
echo "fuzz/build.sh: ${targets[*]} in $out"
