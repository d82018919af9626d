/*
 * Fixes the texts, equality and conversion of the engine's Error. Display and debug forms are
 * compared as exact strings, and into_io_error is checked for the kind and message each error
 * turns into. I/O errors get a test of their own because they follow different rules for equality
 * and copying.
 */
#include <gtest/gtest.h>

#include "kardo/result.hpp"

namespace kardo {
namespace {

using pagecache::disk_pointer::DiskPtr;

TEST(Error, DisplayForms) {
  struct Case {
    Error error;
    std::string display;
  };
  // A collection name prints as a list of byte values, so "ab" gives [97, 98] and an empty name
  // gives []. A corruption without a pointer prints None, one with a pointer wraps its debug text
  // in Some.
  const Case cases[] = {
      {Error::corruption(), "Read corrupted data at file offset None backtrace ()"},
      {Error::corruption(DiskPtr::new_blob(0, 4096)),
       "Read corrupted data at file offset Some(Blob(0, 4096)) backtrace ()"},
      {Error::collection_not_found(IVec("ab")), "Collection [97, 98] does not exist"},
      {Error::collection_not_found(IVec()), "Collection [] does not exist"},
      {Error::unsupported("nope"), "Unsupported: nope"},
      {Error::reportable_bug("bad"), "Unexpected bug has happened: bad. PLEASE REPORT THIS BUG!"},
      {Error::io(io::IoError::custom(io::ErrorKind::Other, "disk on fire")),
       "IO error: disk on fire"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

TEST(Error, DebugForms) {
  EXPECT_EQ(Error::collection_not_found(IVec("t")).debug(), "CollectionNotFound([116])");
  // The debug form quotes the text and escapes quotes inside it, while the display form prints it
  // bare.
  EXPECT_EQ(Error::unsupported("a\"b").debug(), "Unsupported(\"a\\\"b\")");
  EXPECT_EQ(Error::reportable_bug("x").debug(), "ReportableBug(\"x\")");
  EXPECT_EQ(Error::corruption().debug(), "Corruption { at: None, bt: () }");
  EXPECT_EQ(Error::corruption(DiskPtr::new_inline(7)).debug(),
            "Corruption { at: Some(Inline(7)), bt: () }");
  EXPECT_EQ(Error::io(io::IoError::from_errno(2)).debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

TEST(Error, Equality) {
  EXPECT_EQ(Error::corruption(), Error::corruption());
  EXPECT_EQ(Error::corruption(DiskPtr::new_inline(3)), Error::corruption(DiskPtr::new_inline(3)));
  EXPECT_NE(Error::corruption(), Error::corruption(DiskPtr::new_inline(3)));
  // The offset is 7 in both, so the kind of the attached pointer must count too.
  EXPECT_NE(Error::corruption(DiskPtr::new_inline(7)), Error::corruption(DiskPtr::new_blob(7, 0)));
  EXPECT_EQ(Error::unsupported("a"), Error::unsupported("a"));
  // The same text under another error kind is still a different error.
  EXPECT_NE(Error::unsupported("a"), Error::reportable_bug("a"));
  EXPECT_EQ(Error::collection_not_found(IVec("n")), Error::collection_not_found(IVec("n")));
  EXPECT_NE(Error::collection_not_found(IVec("n")), Error::collection_not_found(IVec("m")));
}

// An Io error is unequal even to itself, so callers have to compare its kind or code instead. A
// container search or an equality assertion on such an error cannot succeed.
TEST(Error, IoNeverEqualAndCopyKeepsKind) {
  Error e = Error::io(io::IoError::from_errno(2));
  Error copy = e;
  EXPECT_FALSE(e == e);
  EXPECT_FALSE(e == copy);
  EXPECT_EQ(copy.io_error().kind(), io::ErrorKind::NotFound);
  // The copy's message is the whole debug text of the original, not its message. Code that needs
  // the original wording must read it before copying.
  EXPECT_EQ(copy.io_error().message(), e.io_error().debug());
}

// An Io error hands back the error it wraps, with kind, code and message intact. The other errors
// are mapped to a kind and get a message made of a fixed prefix and a debug text.
TEST(Error, IntoIoError) {
  io::IoError inner = io::IoError::from_errno(13);
  io::IoError back = Error::io(inner).into_io_error();
  EXPECT_EQ(back.kind(), io::ErrorKind::PermissionDenied);
  EXPECT_EQ(back.code(), 13);
  EXPECT_EQ(back.message(), inner.message());

  io::IoError nf = Error::collection_not_found(IVec("ab")).into_io_error();
  EXPECT_EQ(nf.kind(), io::ErrorKind::NotFound);
  EXPECT_EQ(nf.message(), "collection not found: [97, 98]");
  io::IoError un = Error::unsupported("x").into_io_error();
  EXPECT_EQ(un.kind(), io::ErrorKind::InvalidInput);
  // The text arrives quoted, as in the debug form.
  EXPECT_EQ(un.message(), "operation not supported: \"x\"");
  io::IoError co = Error::corruption().into_io_error();
  EXPECT_EQ(co.kind(), io::ErrorKind::InvalidData);
  EXPECT_EQ(co.message(), "corruption encountered: Corruption { at: None, bt: () }");
  io::IoError bug = Error::reportable_bug("y").into_io_error();
  EXPECT_EQ(bug.kind(), io::ErrorKind::Other);
  // Only the start and the end are compared, which leaves the address between the angle brackets
  // free to change.
  EXPECT_TRUE(bug.message().starts_with("unexpected bug! please report this bug at <"));
  EXPECT_TRUE(bug.message().ends_with(">: \"y\""));
}

}  // namespace
}  // namespace kardo
