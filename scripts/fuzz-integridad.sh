#!/usr/bin/env bash
# Builds the integrity-layer fuzz target (family records, signed layouts, bridge frames,
# grants, messages, events, checkpoint records, counter advances) with clang's libFuzzer
# plus ASan and UBSan, and runs it.
#   scripts/fuzz-integridad.sh [SECONDS]      (default 60)
# The build is separate from CMake's (which uses g++); output goes to build-fuzz-integridad/.
#
# clang 14 cannot compile g++ 12's <expected>, so this build force-includes the small
# stand-in of the records fuzz build and empties the real header.
set -euo pipefail
cd "$(dirname "$0")/.."

SECONDS_TO_RUN=${1:-60}
OUT=build-fuzz-integridad
mkdir -p "$OUT/obj" "$OUT/corpus"
CXX=${CXX_FUZZ:-clang++}
CC=${CC_FUZZ:-clang}

B3=$(ls -d /usr/share/cargo/registry/blake3-*/c 2>/dev/null | sort | tail -n1)
[ -n "$B3" ] && [ -f "$B3/blake3.h" ] || { echo "fuzz-integridad: BLAKE3 C sources not found (scripts/setup.sh)"; exit 1; }

SAN="-fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all"
CXXFLAGS="-std=c++2b -D_GLIBCXX_EXPECTED -include corla/corla-commit/fuzz/expected_clang14.hpp -O1 -g $SAN"
INCS=(-I"$B3" -Ishared/format/include -Ifork-proof/include -Idostel/dostel-core/include
      -Idostel/dostel-checkpoint/include)

SOURCES=(shared/format/src/*.cpp fork-proof/src/*.cpp dostel/dostel-core/src/*.cpp
         dostel/dostel-checkpoint/src/*.cpp dostel/fuzz/fuzz_integridad.cpp)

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
$CXX $CXXFLAGS "${objs[@]}" -o "$OUT/fuzz-integridad" -lcrypto -licuuc

# Seeds: one small valid input per decoder (the first byte selects it).
seed() { printf "$2" > "$OUT/corpus/seed-$1"; }
seed canal '\x00\x01\x01n\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00'
seed manifiesto '\x01\x07\x00\x00\x00\x00'
seed overlay '\x07\x01\x00'
seed solicitud '\x0a\x01\x00\x01a\x00\x01b\x09'
seed respuesta '\x0b\x00\xc8\x00\x02ok'
seed asistente '\x0c\x02\x01\x01x'
seed armar '\x09\x00\x12PR\x00\x01\x00\x00\x00\x00\x00\x00\x00\x07\x00\x00\x00\x01ab'

echo "fuzz-integridad: running for ${SECONDS_TO_RUN}s"
"$OUT/fuzz-integridad" -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$OUT/corpus"
