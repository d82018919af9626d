// Display and debug forms of the store error, one row per variant.
#include <gtest/gtest.h>

#include "corla_store/error.hpp"

namespace {

using corla_store::error::StoreError;
using Tipo = StoreError::Tipo;

// Rows that wrap a kardo or io error build the expected text from that error's own display() or
// debug(), so only the prefix and the wrapping are pinned here and a new wording inside kardo does
// not break them. The other rows spell their debug form out in full.
TEST(StoreError, TextosYDepuracionPorVariante) {
  struct Caso {
    StoreError e;
    Tipo tipo;
    std::string texto;
    std::string debug;
  };
  std::vector<Caso> casos = {
      {StoreError::kardo(kardo::result::Error::unsupported("x")), Tipo::Kardo,
       "kardo: " + kardo::result::Error::unsupported("x").display(),
       "Kardo(" + kardo::result::Error::unsupported("x").debug() + ")"},
      {StoreError::codec(codec::Error::UnexpectedEnd), Tipo::Codec,
       "codec: " + std::string(codec::texto(codec::Error::UnexpectedEnd)), "Codec(UnexpectedEnd)"},
      {StoreError::attestation({}), Tipo::Attestation, "attestation: firma de la atestación no verifica",
       "Attestation(AttestationError)"},
      {StoreError::retraction({}), Tipo::Retraction, "retraction: firma de la retracción no verifica",
       "Retraction(RetractionError)"},
      {StoreError::hash_mismatch(), Tipo::HashMismatch, "hash inconsistente con el contenido del nodo",
       "HashMismatch"},
      {StoreError::io(kardo::io::IoError::from_errno(ENOENT)), Tipo::Io,
       "io: " + kardo::io::IoError::from_errno(ENOENT).display(),
       "Io(" + kardo::io::IoError::from_errno(ENOENT).debug() + ")"},
      {StoreError::objeto("commit corrupto"), Tipo::Objeto, "objeto/árbol: commit corrupto",
       "Objeto(\"commit corrupto\")"},
      {StoreError::invalid_review(), Tipo::InvalidReview, "revisión con firma inválida", "InvalidReview"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(c.e.tipo(), c.tipo);
    EXPECT_EQ(c.e.texto(), c.texto);
    EXPECT_EQ(c.e.debug(), c.debug);
  }
  // The rows compare tags by name and would not notice a changed number, so the value of this tag
  // is pinned apart.
  EXPECT_EQ(static_cast<int>(Tipo::InvalidReview), 7);
  // Equality looks at the payload as well as the tag.
  EXPECT_EQ(StoreError::objeto("a"), StoreError::objeto("a"));
  EXPECT_NE(StoreError::objeto("a"), StoreError::objeto("b"));
  EXPECT_NE(StoreError::hash_mismatch(), StoreError::invalid_review());
  // Two io errors made from the same errno still differ, so a caller has to compare tipo() or the
  // text instead of the whole error.
  EXPECT_NE(StoreError::io(kardo::io::IoError::from_errno(ENOENT)), StoreError::io(kardo::io::IoError::from_errno(ENOENT)));
}

}  // namespace
