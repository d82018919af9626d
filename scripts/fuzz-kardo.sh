#!/usr/bin/env bash
# Builds the kardo record-decoder fuzz target with clang (libFuzzer + AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs it.
#
#   scripts/fuzz-kardo.sh [SECONDS]      default 60; the corpus lives in build-fuzz/corpus-kardo
#
# The records fuzz target builds into build-fuzz too: each keeps its own corpus, as an
# input saved by one means something else (or nothing) to the other.
#
# clang 14 cannot use the g++ 12 library's std::expected; kardo/expected.hpp supplies a
# stand-in for that compiler.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-60}"
out=build-fuzz
corpus="$out/corpus-kardo"
mkdir -p "$out/obj" "$corpus"

cxx="${CXX_FUZZ:-clang++}"
flags=(-std=c++2b -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Ikardo/include -Ishared/registro/include)

sources=(kardo/src/*.cpp shared/registro/src/registro.cpp kardo/fuzz/fuzz_decoders.cpp)
objects=()
for src in "${sources[@]}"; do
  obj="$out/obj/$(echo "$src" | tr '/' '_').o"
  if [[ ! -f "$obj" || "$src" -nt "$obj" ]]; then
    "$cxx" "${flags[@]}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
"$cxx" "${flags[@]}" "${objects[@]}" -lz -lfmt -lpthread -o "$out/kardo-fuzz"

# Seeds: one good record per decoder (first byte selects the decoder).
seed() { printf "$2" > "$corpus/seed-$1"; }
seed varint '\x00\xfa\xf0\x08\x01'
seed ivec '\x01\x03abc'
seed diskptr '\x02\x01\x00\x05\x00\x00\x00\x00\x00\x00\x00'
seed conf '\x03segment_size: 524288\nuse_compression: false\nversion: 0.34\n'
seed node '\x04\x00\x00\x00\x02\x03abc\x03abd\x00\x02\x02c1\x02c2\x03vc1\x03vc2'
seed root '\x04\x00\x00\x00\x00\x00\x00\x01\x01\x00\x05'
seed link '\x05\x00\x01k\x02vv'
seed meta '\x06\x05nodes\x03'
seed snapshot '\x07\x64\x00\x00\x00\x00\x00\x00\x00\x00\x01\x10\x00\x00\x00\x00\x00\x00\x00\x00\x18\x20'
seed header '\x08\x01\x02\x03\x04\x05\x10\x01\x03'

"$out/kardo-fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$corpus"
