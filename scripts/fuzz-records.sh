#!/usr/bin/env bash
# Builds the records fuzz target with clang's libFuzzer (plus ASan and UBSan) and runs it.
#   scripts/fuzz-records.sh [SECONDS]      (default 60)
# The build is separate from CMake's (which uses g++); output goes to build-fuzz/, the corpus
# to build-fuzz/corpus-records (the kardo fuzz target builds into build-fuzz as well).
#
# clang 14 cannot compile g++ 12's <expected> (it needs conditionally trivial
# destructors), so this build force-includes a small stand-in and empties the real header.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-60}
OUT=build-fuzz
CORPUS="$OUT/corpus-records"
mkdir -p "$OUT/obj" "$CORPUS"
CXX=${CXX_FUZZ:-clang++}
CC=${CC_FUZZ:-clang}

B3=$(ls -d /usr/share/cargo/registry/blake3-*/c 2>/dev/null | sort | tail -n1)
[ -n "$B3" ] && [ -f "$B3/blake3.h" ] || { echo "fuzz-records: BLAKE3 C sources not found (scripts/setup.sh)"; exit 1; }

SAN="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
CXXFLAGS="-std=c++2b -D_GLIBCXX_EXPECTED -include corla/corla-commit/fuzz/expected_clang14.hpp -O1 -g $SAN"
INCS=(-I"$B3" -Ishared/format/include -Icorla/corla-core/include -Icorla/corla-commit/include
      -Icorla/corla-review/include -Ishared/crdt/include -Ifiduro/fiduro-core/include
      -Ifiduro/fiduro-petnames/include -Ifork-proof/include -Iumbral/include
      -Icredra/credra-core/include)

# Only the modules that hold records (the syntax-tree modules of corla_core need more).
SOURCES=(
  shared/format/src/*.cpp
  corla/corla-core/src/cas.cpp corla/corla-core/src/identity.cpp corla/corla-core/src/mst.cpp
  corla/corla-core/src/attestation.cpp corla/corla-core/src/retraction.cpp
  corla/corla-core/src/hash_sembrado.cpp
  corla/corla-commit/src/*.cpp corla/corla-review/src/*.cpp shared/crdt/src/*.cpp
  fiduro/fiduro-core/src/*.cpp fiduro/fiduro-petnames/src/*.cpp
  fork-proof/src/ed25519.cpp umbral/src/*.cpp credra/credra-core/src/*.cpp
  corla/corla-commit/fuzz/fuzz_registros.cpp
)

objs=()
for c in blake3.c blake3_dispatch.c blake3_portable.c; do
  o="$OUT/obj/${c%.c}.o"
  $CC -O1 -g -fsanitize=address,undefined -DBLAKE3_NO_SSE2 -DBLAKE3_NO_SSE41 -DBLAKE3_NO_AVX2 \
      -DBLAKE3_NO_AVX512 -c "$B3/$c" -o "$o"
  objs+=("$o")
done
for s in "${SOURCES[@]}"; do
  o="$OUT/obj/$(echo "$s" | tr '/' '_').o"
  if [[ ! -f "$o" || "$s" -nt "$o" ]]; then
    $CXX $CXXFLAGS "${INCS[@]}" -c "$s" -o "$o"
  fi
  objs+=("$o")
done
$CXX $CXXFLAGS "${objs[@]}" -o "$OUT/fuzz-records" -lcrypto -largon2

echo "fuzz-records: running for ${SECONDS_TO_RUN}s"
"$OUT/fuzz-records" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -print_final_stats=1 "$CORPUS"
