// CRC-32 over byte strings: zlib's, with the bulk of longer strings folded with
// carry-less multiplication where the processor has it. A log message of up to
// kJoinedUpTo bytes is checksummed in one folding pass over a copy of it.

#include "kardo/crc.hpp"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "kardo/fatal.hpp"

namespace kardo {

namespace {

#if defined(__x86_64__)

#define KARDO_CLMUL __attribute__((target("pclmul,sse4.1")))

KARDO_CLMUL inline __m128i load_lane(const std::uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// A lane folded forward onto `data`: low * k_low ^ high * k_high ^ data.
KARDO_CLMUL inline __m128i fold_lane(__m128i lane, __m128i k, __m128i data) {
  const __m128i lo = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), data);
}

// Folds `len` bytes (at least 64, a multiple of 16) into the raw CRC state `state` (the
// register before the final NOT) by the method of folding 128-bit lanes with carry-less
// products of x^k mod P, then a Barrett reduction to 32 bits. The constants are those
// residues for the reflected polynomial 0x1DB710641.
KARDO_CLMUL std::uint32_t fold_clmul(const std::uint8_t* p, std::size_t len, std::uint32_t state) {
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4);  // x^(512±32) residues
  const __m128i by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);  // x^(128±32) residues

  __m128i x0 = _mm_xor_si128(load_lane(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x1 = load_lane(p + 16);
  __m128i x2 = load_lane(p + 32);
  __m128i x3 = load_lane(p + 48);
  p += 64;
  len -= 64;
  for (; len >= 64; p += 64, len -= 64) {
    x0 = fold_lane(x0, by64, load_lane(p));
    x1 = fold_lane(x1, by64, load_lane(p + 16));
    x2 = fold_lane(x2, by64, load_lane(p + 32));
    x3 = fold_lane(x3, by64, load_lane(p + 48));
  }
  x0 = fold_lane(x0, by16, x1);
  x0 = fold_lane(x0, by16, x2);
  x0 = fold_lane(x0, by16, x3);
  for (; len >= 16; p += 16, len -= 16) x0 = fold_lane(x0, by16, load_lane(p));

  // 128 bits to 64 (appending 32 zero bits), then to 32 by Barrett reduction.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  __m128i t = _mm_clmulepi64_si128(by16, x0, 0x01);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 8), t);
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), _mm_set_epi64x(0, 0x163cd6124), 0x00);
  x0 = _mm_xor_si128(_mm_srli_si128(x0, 4), t);
  const __m128i barrett = _mm_set_epi64x(0x1f7011641, 0x1db710641);  // mu, P
  t = _mm_clmulepi64_si128(_mm_and_si128(x0, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x0 = _mm_xor_si128(x0, t);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x0, 1));
}

#undef KARDO_CLMUL

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");

// The longest message (payload and header after its CRC field) copied to be checksummed
// in one fold: a fragment of a few entries fits, a whole leaf goes the two-part way
// (its copy would cost more than the table passes it saves).
constexpr std::size_t kJoinedUpTo = 1024;

#endif

// zlib's convention: `crc` is a finished CRC (0 for none), and so is the result.
uLong feed(uLong crc, Bytes bytes) {
  const std::uint8_t* p = bytes.data();
  std::size_t len = bytes.size();
#if defined(__x86_64__)
  // Below a few lanes the set-up costs more than zlib's tables.
  if (len >= 64 && kHaveClmul) {
    const std::size_t bulk = len & ~std::size_t{15};
    crc = ~fold_clmul(p, bulk, ~static_cast<std::uint32_t>(crc));
    crc &= 0xFFFFFFFFu;
    p += bulk;
    len -= bulk;
  }
#endif
  return len == 0 ? crc : crc32_z(crc, p, len);
}

}  // namespace

std::uint32_t crc32(Bytes bytes) { return static_cast<std::uint32_t>(feed(0, bytes)); }

std::uint32_t crc32(Bytes first, Bytes then) {
  return static_cast<std::uint32_t>(feed(feed(0, first), then));
}

std::uint32_t calculate_message_crc32(Bytes header, Bytes payload) {
  if (header.size() < 4) fatal("calculate_message_crc32: header shorter than 4 bytes");
#if defined(__x86_64__)
  // Most messages are a small fragment, whose payload and header taken apart each end
  // in a table pass over their odd bytes. Joined in a buffer behind zeros that round it
  // up to whole lanes they take one fold and no table: zeros before the data leave a
  // zero register as it is, and a register starting at all ones is the same as those
  // ones XORed into the first four data bytes with a zero register.
  const Bytes rest = header.subspan(4);
  const std::size_t total = payload.size() + rest.size();
  if (total >= 64 && total <= kJoinedUpTo && kHaveClmul) {
    alignas(16) std::uint8_t joined[kJoinedUpTo + 16];
    const std::size_t lead = (16 - total % 16) % 16;
    std::memset(joined, 0, 16);
    if (!payload.empty()) std::memcpy(joined + lead, payload.data(), payload.size());
    if (!rest.empty()) std::memcpy(joined + lead + payload.size(), rest.data(), rest.size());
    for (std::size_t i = 0; i < 4; ++i) joined[lead + i] ^= 0xFF;
    // The register as it stands is the message checksum (the CRC's final NOT undone).
    return fold_clmul(joined, lead + total, 0);
  }
#endif
  uLong crc = feed(0, payload);
  crc = feed(crc, header.subspan(4));
  return ~static_cast<std::uint32_t>(crc);
}

}  // namespace kardo
