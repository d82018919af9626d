#pragma once
// Test helpers: a repository opened in this process with a fixed key pair and clock, and
// hand-made trees and commits (including ones no working copy could produce).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "corla_commit/commit.hpp"
#include "corla_vista/commit.hpp"
#include "format/grafo.hpp"
#include "ovido_corla/ovido_corla.hpp"

namespace apoyo {

using Toque = std::tuple<std::string, std::string, std::string>;
inline std::vector<Toque> toques(const std::vector<ovido_core::evento::Tocado>& t) {
  std::vector<Toque> v;
  for (const auto& x : t) v.emplace_back(x.ruta, x.simbolo, x.accion);
  return v;
}

namespace fs = std::filesystem;
using ovido_corla::Hash;
using format::grafo::EntradaArbol;
using format::grafo::ModoEntrada;

class Dir {
 public:
  Dir() {
    std::string p = (fs::temp_directory_path() / "ovido-corla-XXXXXX").string();
    if (!::mkdtemp(p.data())) std::abort();
    ruta_ = p;
  }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(ruta_, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  const fs::path& ruta() const { return ruta_; }

 private:
  fs::path ruta_;
};

inline void escribir(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

inline corla_core::identity::Keypair clave(std::uint8_t semilla) {
  corla_core::identity::Seed s{};
  s.fill(semilla);
  return corla_core::identity::Keypair::from_seed(s);
}

inline EntradaArbol archivo(std::string nombre, const Hash& h) {
  return {format::Texto::de_confianza(std::move(nombre)), ModoEntrada::Archivo, h};
}
inline EntradaArbol dir(std::string nombre, const Hash& h) {
  return {format::Texto::de_confianza(std::move(nombre)), ModoEntrada::Directorio, h};
}
inline EntradaArbol de_modo(std::string nombre, ModoEntrada m, const Hash& h) {
  return {format::Texto::de_confianza(std::move(nombre)), m, h};
}

// A repository at <tmp>/w/.corla, created in this process and kept open.
class RepoAbierto {
 public:
  RepoAbierto() {
    if (!corla_vista::commit::preparar_directorio(corla)) std::abort();
    auto r = corla_store::repo::PersistentRepo::open(corla / "repo");
    if (!r) std::abort();
    repo.emplace(std::move(*r));
    if (!corla_vista::commit::iniciar_repo(*repo, kp.did(), reloj)) std::abort();
  }

  Hash blob(std::string_view texto) {
    auto h = repo->objetos.insertar_archivo(
        codec::ByteView(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()));
    if (!h) std::abort();
    return *h;
  }
  // Entries kept in the given order (duplicates and disorder allowed).
  Hash arbol(std::vector<EntradaArbol> entradas) {
    format::grafo::Arbol a;
    a.entradas = std::move(entradas);
    return repo->objetos.put(format::tipos::Objeto{a.serializar(), {}});
  }
  // A commit sealed by `firmante` (the author key is `kp`'s unless `autor` is given).
  Hash commit(const Hash& arbol, std::vector<Hash> padres, std::string mensaje = "m",
              const corla_core::identity::Keypair* firmante = nullptr) {
    auto c = corla_commit::commit::Commit::nuevo(arbol, std::move(padres), kp.did().bytes,
                                                 format::Texto::de_confianza(std::move(mensaje)), ++ahora);
    auto f = corla_commit::commit::CommitFirmado::sellar(std::move(c), firmante ? *firmante : kp);
    auto id = repo->commits.put(f);
    if (!id) std::abort();
    return *id;
  }
  void tip(const Hash& id) {
    if (!repo->refs.fijar_rama(format::Texto::de_confianza("principal"), id)) std::abort();
  }
  // Versions the working directory through the query layer.
  Hash versionar(std::string_view mensaje) {
    auto v = corla_vista::commit::versionar(*repo, kp, trabajo, mensaje, reloj);
    if (!v) {
      ADD_FAILURE() << v.error().texto();
      std::abort();
    }
    return v->id;
  }

  // Both walks and the reading through the cache (twice: a miss or an earlier reading's
  // file, then most likely a hit), which must all agree; the fast walk's result.
  std::expected<ovido_corla::Lectura, std::string> leer(std::uint64_t limite) {
    auto rapido = ovido_corla::eventos_en(*repo, corla, limite);
    auto literal = ovido_corla::eventos_literal_en(*repo, corla, limite);
    iguales(rapido, literal, "literal");
    for (int i = 0; i < 2; ++i) iguales(rapido, ovido_corla::eventos_en_cache(*repo, corla, limite), "caché");
    return rapido;
  }

  static void iguales(const std::expected<ovido_corla::Lectura, std::string>& rapido,
                      const std::expected<ovido_corla::Lectura, std::string>& otro, const char* que) {
    SCOPED_TRACE(que);
    EXPECT_EQ(rapido.has_value(), otro.has_value());
    if (!rapido || !otro) {
      if (!rapido && !otro) {
        EXPECT_EQ(rapido.error(), otro.error());
      }
      return;
    }
    EXPECT_EQ(rapido->second.ruta, otro->second.ruta);
    EXPECT_EQ(rapido->second.leidas, otro->second.leidas);
    EXPECT_EQ(rapido->second.total, otro->second.total);
    // The reference walk counts big files over whole trees, the fast one over touched files.
    if (std::string_view(que) != "literal") {
      EXPECT_EQ(rapido->second.grandes, otro->second.grandes);
      EXPECT_EQ(rapido->second.incompletos, otro->second.incompletos);
    }
    EXPECT_EQ(rapido->first.size(), otro->first.size());
    for (std::size_t i = 0; i < std::min(rapido->first.size(), otro->first.size()); ++i) {
      const auto& a = rapido->first[i];
      const auto& b = otro->first[i];
      EXPECT_EQ(a.id, b.id);
      EXPECT_EQ(a.autor, b.autor);
      EXPECT_EQ(a.descripcion, b.descripcion);
      EXPECT_EQ(a.orden, b.orden);
      EXPECT_EQ(a.ts, b.ts);
      EXPECT_EQ(toques(a.tocados), toques(b.tocados)) << "version " << i;
    }
  }

  Dir d;
  fs::path trabajo = d.ruta() / "w";
  fs::path corla = trabajo / ".corla";
  corla_core::identity::Keypair kp = clave(0x42);
  std::uint64_t ahora = 1'700'000'000;
  corla_vista::base::Reloj reloj = [this] { return ++ahora; };
  std::optional<corla_store::repo::PersistentRepo> repo;
};

}  // namespace apoyo
