#pragma once
// The query layer's error: what creating and versioning a repository can report. Each
// variant's display text is part of the contract:
//   Io "io: {}", Store "store: {}", Keypair "keypair file: {}",
//   SinCommits "la rama actual «{}» no tiene commits todavía — haz `corla commit` primero",
//   NadaQueEnmendar "nada que enmendar: el working tree y el mensaje son idénticos al
//   commit actual",
//   RepoYaExiste "el directorio del repo ya existe: {}",
//   ConflictosSinResolver "quedan conflictos sin resolver en {}: {} — borrá el bloque que
//   no va y volvé a intentar" (the count, then the paths joined with ", ").
// Threads: a plain value.

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "corla_store/error.hpp"
#include "corla_store/keypair_file.hpp"
#include "kardo/io_error.hpp"

namespace corla_vista::error {

class VistaError {
 public:
  enum class Tipo : std::uint8_t { Io, Store, Keypair, SinCommits, NadaQueEnmendar, RepoYaExiste, ConflictosSinResolver };

  static VistaError io(kardo::io::IoError e) { return VistaError(Io{std::move(e)}); }
  // The I/O error of kind not-found carrying `mensaje`.
  static VistaError no_existe(std::string mensaje);
  static VistaError store(corla_store::error::StoreError e) { return VistaError(Store{std::move(e)}); }
  static VistaError keypair(corla_store::keypair_file::KeypairFileError e) { return VistaError(Keypair{std::move(e)}); }
  static VistaError sin_commits(std::string rama) { return VistaError(SinCommits{std::move(rama)}); }
  static VistaError nada_que_enmendar() { return VistaError(NadaQueEnmendar{}); }
  static VistaError repo_ya_existe(std::filesystem::path p) { return VistaError(RepoYaExiste{std::move(p)}); }
  static VistaError conflictos(std::vector<std::string> rutas) { return VistaError(Conflictos{std::move(rutas)}); }

  Tipo tipo() const { return static_cast<Tipo>(v_.index()); }
  // The paths of ConflictosSinResolver; empty for the other variants.
  const std::vector<std::string>& rutas_en_conflicto() const;
  std::string texto() const;

 private:
  struct Io { kardo::io::IoError e; };
  struct Store { corla_store::error::StoreError e; };
  struct Keypair { corla_store::keypair_file::KeypairFileError e; };
  struct SinCommits { std::string rama; };
  struct NadaQueEnmendar {};
  struct RepoYaExiste { std::filesystem::path p; };
  struct Conflictos { std::vector<std::string> rutas; };
  using Valor = std::variant<Io, Store, Keypair, SinCommits, NadaQueEnmendar, RepoYaExiste, Conflictos>;
  explicit VistaError(Valor v) : v_(std::move(v)) {}
  Valor v_;
};

template <class T>
using Resultado = std::expected<T, VistaError>;

}  // namespace corla_vista::error
