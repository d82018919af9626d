/*
 * Builds, inspects, prints and compares the store's error value, a variant with one alternative
 * per kind of failure. Factories wrap the cause, and the kind is read back from the variant's
 * index. The payload accessors abort the process when another kind is held, so callers check
 * tipo() before using them. There are two printed forms: a message for people and a debug form
 * that names the alternative.
 */
#include "corla_store/error.hpp"

#include <cstdio>
#include <cstdlib>

namespace corla_store::error {

namespace {
// Being noreturn lets the accessors and switches below end in this call without returning a value.
[[noreturn]] void fatal(const char* op) {
  std::fprintf(stderr, "corla_store: %s: variante equivocada de StoreError\n", op);
  std::abort();
}

// Debug form of a text: quoted, with backslash and quote escaped.
std::string entre_comillas(std::string_view s) {
  // For example, a"b becomes "a\"b". Other characters, line breaks included, pass through
  // unchanged.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}
}  // namespace

StoreError StoreError::kardo(kardo::result::Error e) { return StoreError(Kardo{std::move(e)}); }
StoreError StoreError::codec(codec::Error e) { return StoreError(Codec{e}); }
// The argument only selects the alternative; nothing from it is kept. The retraction factory works
// the same way.
StoreError StoreError::attestation(corla_core::attestation::AttestationError) { return StoreError(Attestation{}); }
StoreError StoreError::retraction(corla_core::retraction::RetractionError) { return StoreError(Retraction{}); }
StoreError StoreError::hash_mismatch() { return StoreError(HashMismatch{}); }
StoreError StoreError::io(kardo::io::IoError e) { return StoreError(Io{std::move(e)}); }
StoreError StoreError::objeto(std::string_view texto) { return StoreError(Objeto{texto}); }
StoreError StoreError::invalid_review() { return StoreError(InvalidReview{}); }
StoreError StoreError::otro_autor() { return StoreError(OtroAutor{}); }

// The cast relies on the enumerators of Tipo being in the same order as the variant's
// alternatives; reordering one without the other would mislabel errors.
StoreError::Tipo StoreError::tipo() const { return static_cast<Tipo>(v_.index()); }

const kardo::result::Error& StoreError::kardo_error() const {
  // The returned reference points into this object, so it must not outlive the error or be used
  // after it is reassigned.
  if (auto* p = std::get_if<Kardo>(&v_)) return p->e;
  fatal("StoreError::kardo_error");
}
codec::Error StoreError::codec_error() const {
  if (auto* p = std::get_if<Codec>(&v_)) return p->e;
  fatal("StoreError::codec_error");
}
const kardo::io::IoError& StoreError::io_error() const {
  if (auto* p = std::get_if<Io>(&v_)) return p->e;
  fatal("StoreError::io_error");
}
std::string_view StoreError::objeto_texto() const {
  if (auto* p = std::get_if<Objeto>(&v_)) return p->texto;
  fatal("StoreError::objeto_texto");
}

std::string StoreError::texto() const {
  switch (tipo()) {
    case Tipo::Kardo: return "kardo: " + std::get<Kardo>(v_).e.display();
    case Tipo::Codec: return "codec: " + std::string(codec::texto(std::get<Codec>(v_).e));
    case Tipo::Attestation:
      return "attestation: " + std::string(corla_core::attestation::AttestationError::texto());
    case Tipo::Retraction: return "retraction: " + std::string(corla_core::retraction::RetractionError::texto());
    case Tipo::HashMismatch: return "hash inconsistente con el contenido del nodo";
    case Tipo::Io: return "io: " + std::get<Io>(v_).e.display();
    case Tipo::Objeto: return "objeto/árbol: " + std::string(std::get<Objeto>(v_).texto);
    case Tipo::InvalidReview: return "revisión con firma inválida";
    case Tipo::OtroAutor: return "registro firmado por otro autor";
  }
  // Reached only if the index matches none of the cases above.
  fatal("StoreError::texto");
}

std::string StoreError::debug() const {
  switch (tipo()) {
    case Tipo::Kardo: return "Kardo(" + std::get<Kardo>(v_).e.debug() + ")";
    case Tipo::Codec: return "Codec(" + std::string(codec::nombre(std::get<Codec>(v_).e)) + ")";
    case Tipo::Attestation: return "Attestation(AttestationError)";
    case Tipo::Retraction: return "Retraction(RetractionError)";
    case Tipo::HashMismatch: return "HashMismatch";
    case Tipo::Io: return "Io(" + std::get<Io>(v_).e.debug() + ")";
    case Tipo::Objeto: return "Objeto(" + entre_comillas(std::get<Objeto>(v_).texto) + ")";
    case Tipo::InvalidReview: return "InvalidReview";
    case Tipo::OtroAutor: return "OtroAutor";
  }
  fatal("StoreError::debug");
}

// Different kinds are never equal. Within one kind, those that carry a comparable payload compare
// it.
bool operator==(const StoreError& a, const StoreError& b) {
  if (a.v_.index() != b.v_.index()) return false;
  switch (a.tipo()) {
    case StoreError::Tipo::Kardo: return std::get<StoreError::Kardo>(a.v_).e == std::get<StoreError::Kardo>(b.v_).e;
    case StoreError::Tipo::Codec: return std::get<StoreError::Codec>(a.v_).e == std::get<StoreError::Codec>(b.v_).e;
    // Two I/O errors are never equal, so an I/O error does not even equal its own copy; tests for
    // one should look at tipo().
    case StoreError::Tipo::Io: return false;
    case StoreError::Tipo::Objeto:
      return std::get<StoreError::Objeto>(a.v_).texto == std::get<StoreError::Objeto>(b.v_).texto;
    // The remaining kinds carry no payload, so having the same kind is enough.
    default: return true;
  }
}

}  // namespace corla_store::error
