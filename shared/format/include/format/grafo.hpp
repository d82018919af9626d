#pragma once
// Directory trees as objects: the tree record (version 1, entries sorted by name
// byte-wise) and the object that carries it (`objeto_arbol`).
// Threads: plain values and pure functions.

#include <cstdint>
#include <expected>
#include <vector>

#include "format/cable.hpp"
#include "format/codec.hpp"
#include "format/texto.hpp"
#include "format/tipos.hpp"

namespace format::grafo {

// Kind of a directory entry; the numbers are the encoded variant indexes.
enum class ModoEntrada : std::uint32_t {
  Archivo = 0,     // a file object
  Directorio = 1,  // a directory tree object
  Ejecutable = 2,  // a file; read exactly like Archivo, never written
  Enlace = 3,      // a symbolic link: an object whose bytes are the UTF-8 target
  Conflicto = 4,   // an object holding a conflicted value
};

struct EntradaArbol {
  Texto nombre;  // one path component
  ModoEntrada modo = ModoEntrada::Archivo;
  cable::Hash hash{};

  bool operator==(const EntradaArbol&) const = default;
};

struct Arbol {
  std::uint32_t version = 1;
  std::vector<EntradaArbol> entradas;  // sorted ascending by name when built here

  bool operator==(const Arbol&) const = default;

  // The record's encoding; cannot fail.
  codec::Bytes serializar() const;
  // Decodes a tree; a version other than 1 is refused even when the entries decode.
  // The order of the entries is not verified. Trailing bytes are ignored.
  static std::expected<Arbol, ErrorRegistro> deserializar(codec::ByteView bytes);
};

void encode(codec::Writer& w, ModoEntrada m);
codec::Status decode(codec::Reader& r, ModoEntrada& m);  // index above 4: DeCustom
void encode(codec::Writer& w, const EntradaArbol& e);
codec::Status decode(codec::Reader& r, EntradaArbol& e);
void encode(codec::Writer& w, const Arbol& a);
codec::Status decode(codec::Reader& r, Arbol& a);

// The tree object of `entradas`: stable sort by name byte-wise; datos = the encoded tree
// (version 1), enlaces = the sorted entries' hashes. Duplicate names are kept.
tipos::Objeto objeto_arbol(std::vector<EntradaArbol> entradas);

}  // namespace format::grafo
