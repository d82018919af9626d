#include <gtest/gtest.h>

#include <unordered_set>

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

}  // namespace
}  // namespace kardo
