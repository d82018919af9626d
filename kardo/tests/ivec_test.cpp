#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <unordered_set>
#include <vector>

#include "kardo/ivec.hpp"
#include "test_util.hpp"

namespace kardo {
namespace {

using test::ByteVec;

TEST(IVec, InlineCapacityIs22) {
  ByteVec b22(22, 7), b23(23, 7);
  IVec a(Bytes{b22}), b(Bytes{b23});
  EXPECT_EQ(a.form(), IVec::Form::Inline);
  EXPECT_EQ(b.form(), IVec::Form::Remote);
  EXPECT_EQ(a, Bytes(b22));
  EXPECT_EQ(b, Bytes(b23));
  EXPECT_EQ(b.buffer_share_count(), 1u);
}

TEST(IVec, FixedArrays) {
  std::array<std::uint8_t, 0> a0{};
  std::array<std::uint8_t, 22> a22{};
  std::array<std::uint8_t, 32> a32{};
  a32[31] = 9;
  EXPECT_EQ(IVec(a0), IVec());
  EXPECT_EQ(IVec(a22).form(), IVec::Form::Inline);
  IVec r(a32);
  EXPECT_EQ(r.form(), IVec::Form::Remote);
  EXPECT_EQ(r.size(), 32u);
  EXPECT_EQ(r[31], 9);
}

TEST(IVec, EmptyEqualsDefaultAndOrdersFirst) {
  IVec e;
  EXPECT_EQ(e, IVec(""));
  EXPECT_LT(e, IVec("a"));
  EXPECT_LT(e, IVec(std::string(40, '\0')));
}

TEST(IVec, Ordering) {
  EXPECT_LT(IVec("ab"), IVec("abc"));
  EXPECT_LT(IVec("abc"), IVec("b"));
  const std::uint8_t lo[] = {1, 0x7F}, hi[] = {1, 0xFF};
  EXPECT_LT(IVec(Bytes(lo)), IVec(Bytes(hi)));
  // Ordering is independent of the form.
  std::string long_a(30, 'a'), long_b = std::string(29, 'a') + "b";
  EXPECT_LT(IVec(long_a), IVec(long_b));
  EXPECT_LT(IVec(long_a).subslice(0, 3), IVec("ab" "b"));
}

TEST(IVec, CopiesShareTheBuffer) {
  IVec a(std::string(30, 'x'));
  {
    IVec b = a;
    EXPECT_EQ(a.buffer_share_count(), 2u);
    EXPECT_EQ(a.data(), b.data());
  }
  EXPECT_EQ(a.buffer_share_count(), 1u);
}

// Bulk sharing: runs of windows into one buffer, own buffers and inline strings mixed;
// the counts end as element-wise copies and releases would leave them.
TEST(IVec, ShareIntoAndReleaseAllCountLikeCopies) {
  const IVec arena(std::string(200, 'w'));
  const IVec own(std::string(30, 'o'));
  const IVec src[] = {arena.subslice(0, 40), arena.subslice(40, 40), IVec("short"), arena.subslice(80, 40),
                      own, arena.subslice(120, 40)};
  constexpr std::size_t n = std::size(src);
  const std::uint64_t arena_before = arena.buffer_share_count();  // itself and 4 windows
  ASSERT_EQ(arena_before, 5u);
  {
    IVec dst[n];
    IVec::share_into(src, dst, n);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(dst[i], src[i]) << i;
      if (src[i].form() != IVec::Form::Inline) {
        EXPECT_EQ(dst[i].data(), src[i].data()) << i;  // shared
      }
    }
    EXPECT_EQ(arena.buffer_share_count(), arena_before + 4);
    EXPECT_EQ(own.buffer_share_count(), 3u);  // own, src[4], dst[4]
    IVec::release_all(dst, n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(dst[i].empty(), src[i].form() != IVec::Form::Inline) << i;
    EXPECT_EQ(arena.buffer_share_count(), arena_before);
    EXPECT_EQ(own.buffer_share_count(), 2u);
  }
  // The last shares released in bulk free the buffer (ASan's leak check sees the rest).
  IVec last[2];
  {
    const IVec alone(std::string(64, 'l'));
    const IVec pair[2] = {alone.subslice(0, 32), alone.subslice(32, 32)};
    IVec::share_into(pair, last, 2);
    EXPECT_EQ(alone.buffer_share_count(), 5u);
  }
  EXPECT_EQ(last[0].buffer_share_count(), 2u);
  IVec::release_all(last, 2);
}

// Dropping in bulk gives back the shares element-wise destruction would (runs of one
// buffer, own buffers and inline strings mixed) and frees a buffer with its last share;
// the dropped values' storage is then freed without destroying them.
TEST(IVec, DropAllCountsLikeDestroying) {
  const IVec arena(std::string(200, 'w'));
  const IVec own(std::string(30, 'o'));
  const IVec src[] = {arena.subslice(0, 40), arena.subslice(40, 40), IVec("short"), arena.subslice(80, 40), own};
  constexpr std::size_t n = std::size(src);
  ASSERT_EQ(arena.buffer_share_count(), 4u);
  alignas(IVec) unsigned char storage[2][n * sizeof(IVec)];
  auto* first = reinterpret_cast<IVec*>(storage[0]);
  auto* second = reinterpret_cast<IVec*>(storage[1]);
  IVec::share_into(src, first, n);
  IVec::share_into(src, second, n);
  EXPECT_EQ(arena.buffer_share_count(), 10u);
  EXPECT_EQ(own.buffer_share_count(), 4u);
  IVec::drop_all(first, n);
  EXPECT_EQ(arena.buffer_share_count(), 7u);
  EXPECT_EQ(own.buffer_share_count(), 3u);
  // The dropped values are left as they were; the others still read their bytes.
  EXPECT_EQ(second[4], own);
  IVec::drop_all(second, n);
  EXPECT_EQ(arena.buffer_share_count(), 4u);
  EXPECT_EQ(own.buffer_share_count(), 2u);
  // The last shares dropped free the buffer (ASan's leak check sees one left behind).
  alignas(IVec) unsigned char last_storage[2 * sizeof(IVec)];
  auto* last = reinterpret_cast<IVec*>(last_storage);
  {
    const IVec alone(std::string(64, 'l'));
    const IVec pair[2] = {alone.subslice(0, 32), alone.subslice(32, 32)};
    IVec::share_into(pair, last, 2);
  }
  EXPECT_EQ(last[0].buffer_share_count(), 2u);
  IVec::drop_all(last, 2);
}

// Packing gathers the long values into one buffer as windows in order: every value keeps
// its bytes, the new buffer counts one share per window, and each old buffer loses exactly
// the shares the packed values held (runs of one buffer, own buffers and inline mixed).
TEST(IVec, PackWindowsKeepsBytesAndMovesShares) {
  const IVec arena(std::string(120, 'a'));
  const IVec own(std::string(30, 'o'));
  const IVec other(std::string(25, 'x'));
  struct Case {
    const char* name;
    std::vector<IVec> values;
  };
  const Case cases[] = {
      {"runs and singles", {arena.subslice(0, 40), arena.subslice(40, 40), IVec("short"), own, arena.subslice(80, 40)}},
      {"alternating buffers", {own, arena.subslice(0, 30), own, arena.subslice(30, 30), other}},
      {"one buffer", {arena.subslice(0, 23), arena.subslice(23, 50)}},
      {"inline only", {IVec("a"), IVec(""), IVec("bc")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IVec> packed = c.values;
    const std::vector<IVec> expected = c.values;  // same bytes, shares held until the end
    std::size_t total = 0, windows = 0, of_arena = 0, of_own = 0, of_other = 0;
    for (const IVec& v : packed) {
      if (v.form() == IVec::Form::Inline) continue;
      total += v.size();
      ++windows;
      of_arena += v.data() >= arena.data() && v.data() < arena.data() + arena.size();
      of_own += v.data() == own.data();
      of_other += v.data() == other.data();
    }
    const std::uint64_t arena_before = arena.buffer_share_count(), own_before = own.buffer_share_count(),
                        other_before = other.buffer_share_count();
    IVec::pack_windows(packed.data(), packed.size(), total);
    const std::uint8_t* base = nullptr;
    std::size_t at = 0;
    for (std::size_t i = 0; i < packed.size(); ++i) {
      EXPECT_EQ(packed[i], expected[i]) << i;
      EXPECT_EQ(packed[i].form(), expected[i].form() == IVec::Form::Inline ? IVec::Form::Inline : IVec::Form::Subslice) << i;
      if (packed[i].form() == IVec::Form::Inline) continue;
      if (base == nullptr) base = packed[i].data();
      EXPECT_EQ(packed[i].data(), base + at) << i;  // end to end, in order
      EXPECT_EQ(packed[i].buffer_share_count(), windows) << i;
      at += packed[i].size();
    }
    EXPECT_EQ(arena.buffer_share_count(), arena_before - of_arena);
    EXPECT_EQ(own.buffer_share_count(), own_before - of_own);
    EXPECT_EQ(other.buffer_share_count(), other_before - of_other);
  }
}

// With a length limit, only the values from kInlineCap + 1 to the limit are packed: a
// longer value keeps its own buffer and share count, whatever its place among them.
TEST(IVec, PackWindowsLeavesValuesOverTheLimitInTheirBuffers) {
  const IVec big(std::string(600, 'b'));
  const IVec mid(std::string(100, 'm'));
  struct Case {
    const char* name;
    std::vector<IVec> values;
    std::size_t longest;
    std::size_t packed;  // values expected to become windows of the new buffer
  };
  const Case cases[] = {
      {"long between short", {IVec(std::string(40, 'x')), big, IVec(std::string(50, 'y'))}, 512, 2},
      {"long first and last", {big, mid, IVec(std::string(30, 'z')), big}, 512, 2},
      {"limit equal to a length", {big, mid, IVec(std::string(30, 'z'))}, 600, 3},
      {"nothing under the limit", {big, big}, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IVec> values = c.values;
    const std::vector<IVec> expected = c.values;
    std::size_t total = 0;
    for (const IVec& v : values)
      if (v.size() > IVec::kInlineCap && v.size() <= c.longest) total += v.size();
    const std::uint64_t big_before = big.buffer_share_count();
    IVec::pack_windows(values.data(), values.size(), total, c.longest);
    std::size_t packed = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(values[i], expected[i]) << i;
      if (expected[i].size() > c.longest) {
        EXPECT_EQ(values[i].data(), expected[i].data()) << i;  // its own buffer still
        EXPECT_EQ(values[i].form(), expected[i].form()) << i;
      } else if (values[i].form() == IVec::Form::Subslice && values[i].data() != expected[i].data()) {
        ++packed;
        EXPECT_EQ(values[i].buffer_share_count(), c.packed) << i;
      }
    }
    EXPECT_EQ(packed, c.packed);
    // The long values' shares are neither taken nor given back.
    const bool big_packed = c.longest >= big.size();
    std::uint64_t big_in = 0;
    for (const IVec& v : c.values) big_in += v.data() == big.data();
    EXPECT_EQ(big.buffer_share_count(), big_packed ? big_before - big_in : big_before);
  }
}

TEST(IVec, FromSharedBuffer) {
  auto small = arc::ArcBytes::copy_from_slice(test::bytes_of("hello"));
  IVec s(std::move(small));  // 5 bytes: inline copy, buffer released
  EXPECT_EQ(s.form(), IVec::Form::Inline);
  EXPECT_EQ(s, IVec("hello"));

  auto big = arc::ArcBytes::copy_from_slice(ByteVec(40, 1));
  auto keep = big;
  IVec b(std::move(big));
  EXPECT_EQ(b.form(), IVec::Form::Remote);
  EXPECT_EQ(keep.strong_count(), 2u);
  auto back = b.into_arc();
  EXPECT_EQ(keep.strong_count(), 3u);
  EXPECT_EQ(back.data(), keep.data());
}

TEST(IVec, SubsliceKeepsBufferAndMakeMutPrivatises) {
  std::string src(30, 'a');
  for (int i = 0; i < 30; ++i) src[i] = static_cast<char>('a' + i % 26);
  IVec whole(src);
  IVec part = whole.subslice(2, 3);
  EXPECT_EQ(part.form(), IVec::Form::Subslice);
  EXPECT_EQ(part, IVec("cde"));
  EXPECT_EQ(whole.buffer_share_count(), 2u);
  auto m = part.make_mut();
  EXPECT_EQ(part.form(), IVec::Form::Remote);
  EXPECT_EQ(m.size(), 3u);
  m[0] = 'Z';
  EXPECT_EQ(part, IVec("Zde"));
  EXPECT_EQ(whole, IVec(src));  // unchanged
  EXPECT_EQ(whole.buffer_share_count(), 1u);
}

TEST(IVec, MakeMutInPlaceWhenUnique) {
  IVec r(std::string(30, 'q'));
  const std::uint8_t* before = r.data();
  r.make_mut()[0] = 'w';
  EXPECT_EQ(r.data(), before);
  EXPECT_EQ(r[0], 'w');
  IVec sub = IVec(std::string(30, 'q')).subslice(1, 4);  // its base is now unshared
  const std::uint8_t* sb = sub.data();
  sub.make_mut()[0] = 'e';
  EXPECT_EQ(sub.form(), IVec::Form::Subslice);
  EXPECT_EQ(sub.data(), sb);
  IVec in("abc");
  in.make_mut()[2] = 'z';
  EXPECT_EQ(in, IVec("abz"));
}

TEST(IVec, SubsliceBounds) {
  IVec a("abcd");
  EXPECT_EQ(a.subslice(4, 0), IVec());
  EXPECT_EQ(a.subslice(1, 2), IVec("bc"));
  IVec r(std::string(30, 'r'));
  EXPECT_EQ(r.subslice(10, 5).subslice(2, 3), IVec("rrr"));
  EXPECT_DEATH((void)a.subslice(5, 0), "");
  EXPECT_DEATH((void)a.subslice(2, 3),
               "assertion failed: self.len\\(\\).checked_sub\\(slice_offset\\).unwrap\\(\\) >= len");
}

TEST(IVec, DebugAndHash) {
  EXPECT_EQ(IVec("hi").debug(), "[104, 105]");
  EXPECT_EQ(IVec().debug(), "[]");
  std::string s(30, 'k');
  EXPECT_EQ(std::hash<IVec>()(IVec(s)), ivec::hash_bytes(as_bytes(s)));
  EXPECT_EQ(std::hash<IVec>()(IVec(s).subslice(0, 3)), std::hash<IVec>()(IVec("kkk")));
  std::unordered_set<IVec> set{IVec("a"), IVec(s)};
  EXPECT_TRUE(set.contains(IVec(s)));
}

TEST(IVec, AssignmentReleasesOldBuffer) {
  IVec a(std::string(30, 'a'));
  IVec keep = a;
  a = IVec("x");
  EXPECT_EQ(keep.buffer_share_count(), 1u);
  a = keep;
  EXPECT_EQ(keep.buffer_share_count(), 2u);
  a = std::move(keep);
  EXPECT_EQ(a.buffer_share_count(), 1u);
}

// Every form at the edges of its packing: lengths around the inline capacity, windows
// at both ends of a buffer; copies and moves keep the bytes, windows point into their
// buffer.
TEST(IVec, FormsAtTheirEdges) {
  EXPECT_EQ(sizeof(IVec), 24u);
  struct Case {
    std::size_t len;
    IVec::Form form;
  };
  for (const Case c : {Case{0, IVec::Form::Inline}, Case{1, IVec::Form::Inline}, Case{21, IVec::Form::Inline},
                       Case{22, IVec::Form::Inline}, Case{23, IVec::Form::Remote}, Case{300, IVec::Form::Remote}}) {
    SCOPED_TRACE(c.len);
    ByteVec b(c.len);
    for (std::size_t i = 0; i < c.len; ++i) b[i] = static_cast<std::uint8_t>(0xF0 ^ i);
    IVec v{Bytes(b)};
    EXPECT_EQ(v.form(), c.form);
    EXPECT_EQ(v.size(), c.len);
    EXPECT_EQ(v, Bytes(b));
    IVec copy = v;
    EXPECT_EQ(copy, Bytes(b));
    EXPECT_EQ(v.buffer_share_count(), c.form == IVec::Form::Inline ? 0u : 2u);
    IVec moved = std::move(copy);
    EXPECT_EQ(moved, Bytes(b));
    if (c.form != IVec::Form::Inline) {
      EXPECT_EQ(copy.buffer_share_count(), 0u);  // NOLINT: the moved-from value gave up its share
    }
    EXPECT_EQ(v.buffer_share_count(), c.form == IVec::Form::Inline ? 0u : 2u);
    // Windows at the start, at the end and empty at the very end.
    for (const auto& [off, len] : {std::pair<std::size_t, std::size_t>{0, c.len}, {c.len / 2, c.len - c.len / 2},
                                   {c.len, 0}, {c.len == 0 ? 0 : c.len - 1, c.len == 0 ? 0 : 1}}) {
      SCOPED_TRACE(off);
      IVec w = v.subslice(off, len);
      EXPECT_EQ(w, Bytes(b).subspan(off, len));
      EXPECT_EQ(w.form(), c.form == IVec::Form::Inline ? IVec::Form::Inline : IVec::Form::Subslice);
      if (c.form != IVec::Form::Inline) {
        EXPECT_EQ(w.data(), v.data() + off);
      }
      IVec w2 = w.subslice(len, 0);
      EXPECT_TRUE(w2.empty());
      IVec again = w;  // a window's copy is the same window
      EXPECT_EQ(again, w);
      EXPECT_EQ(again.form(), w.form());
      if (c.form != IVec::Form::Inline) {
        EXPECT_EQ(again.data(), w.data());
      }
    }
  }
  // A window of a window at the buffer's end; a private copy of it holds just its bytes.
  std::string src(40, 'a');
  for (int i = 0; i < 40; ++i) src[i] = static_cast<char>('A' + i);
  IVec whole(src);
  IVec tail = whole.subslice(10, 30).subslice(29, 1);
  EXPECT_EQ(tail.data(), whole.data() + 39);
  EXPECT_EQ(tail, IVec(src.substr(39)));
  auto m = tail.make_mut();
  EXPECT_EQ(m.size(), 1u);
  EXPECT_EQ(tail.form(), IVec::Form::Remote);
  EXPECT_EQ(tail.into_arc().size(), 1u);
  EXPECT_EQ(whole.buffer_share_count(), 1u);
}

// A window's offset and length are not limited to 32 bits: one far into a buffer over
// 4 GiB keeps its place and length through copies (only the touched pages get memory).
TEST(IVec, WindowsPastFourGiB) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a 4 GiB allocation under a sanitizer";
#else
  constexpr std::size_t kFour = std::size_t{1} << 32;
  const std::size_t len = kFour + 64;
  if (void* probe = std::malloc(len); probe == nullptr) {
    GTEST_SKIP() << "no 4 GiB of address space";
  } else {
    std::free(probe);
  }
  IVec big(arc::ArcBytes::for_overwrite(len));
  ASSERT_EQ(big.form(), IVec::Form::Remote);
  ASSERT_EQ(big.size(), len);
  auto bytes = big.make_mut();
  for (std::size_t i = kFour; i < len; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  bytes[0] = 7;
  IVec far = big.subslice(kFour + 10, 30);
  EXPECT_EQ(far.form(), IVec::Form::Subslice);
  EXPECT_EQ(far.data(), big.data() + kFour + 10);
  IVec copy = far.subslice(1, 29);
  EXPECT_EQ(copy.data(), big.data() + kFour + 11);
  EXPECT_EQ(copy[0], static_cast<std::uint8_t>(kFour + 11));
  IVec long_window = big.subslice(0, kFour + 1);
  EXPECT_EQ(long_window.size(), kFour + 1);
  EXPECT_EQ(long_window[0], 7);
  EXPECT_EQ(long_window.subslice(kFour, 1)[0], static_cast<std::uint8_t>(kFour));
  EXPECT_EQ(big.buffer_share_count(), 4u);
#endif
}

}  // namespace
}  // namespace kardo
