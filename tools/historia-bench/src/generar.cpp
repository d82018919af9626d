// The synthetic history. Sections: random numbers / the source model / rendering /
// the history / writing the repository.
//
// Files are lists of items (functions and types); a file's text is rendered from its
// items, so every version parses and every edit touches whole definitions. Edits favour
// a hot tenth of the files, as real histories do.
#include "generar.hpp"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "proceso.hpp"

namespace historia_bench {

namespace fs = std::filesystem;

namespace {

// ---- random numbers ----

// splitmix64: seedable, the same sequence everywhere.
struct Azar {
  // The whole state: each call to next advances it, so adding, removing or reordering draws
  // anywhere changes the rest of the history for a given seed.
  std::uint64_t s;
  std::uint64_t next() {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A number from 0 to n - 1. For n = 0 it returns 0 and consumes no draw.
  std::size_t hasta(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
  // True about once in n draws.
  bool una_en(std::size_t n) { return hasta(n) == 0; }
};

// ---- the source model ----

struct Item {
  std::string nombre;
  bool tipo = false;          // a struct rather than a function
  std::uint32_t variante = 0; // bumped by each edit of the body
};

struct Archivo {
  bool rust = true;
  std::vector<Item> items;
};

const char* const kVerbos[] = {"leer", "escribir", "medir", "unir", "partir", "cargar", "limpiar", "validar",
                               "contar", "buscar", "ordenar", "mezclar", "copiar", "cerrar", "abrir", "fijar"};
const char* const kCosas[] = {"nodo", "pagina", "bloque", "indice", "tabla", "cola", "ruta", "clave",
                              "valor", "lote", "marca", "firma", "cache", "campo", "fila", "registro"};

// The serial number goes up with each name and is part of it, so no two names are equal: with
// serial 7, "leer" and "nodo" give the function leer_nodo_7 or the type Nodo7. The verb is drawn
// for types too, although their names leave it out.
std::string nombre_nuevo(Azar& az, std::uint64_t& serie, bool tipo) {
  const std::string v = kVerbos[az.hasta(std::size(kVerbos))], c = kCosas[az.hasta(std::size(kCosas))];
  ++serie;
  if (tipo) {
    std::string t = c;
    t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return fmt::format("{}{}", t, serie);
  }
  return fmt::format("{}_{}_{}", v, c, serie);
}

Item item_nuevo(Azar& az, std::uint64_t& serie) {
  const bool tipo = az.una_en(5);
  // Braced initialisers are evaluated left to right, so the name's draws come before the variant's
  // on every compiler; a plain function call would not promise that order.
  return {nombre_nuevo(az, serie, tipo), tipo, static_cast<std::uint32_t>(az.hasta(1000))};
}

Archivo archivo_nuevo(Azar& az, std::uint64_t& serie, bool rust) {
  Archivo a;
  a.rust = rust;
  // Between 4 and 23 items.
  const std::size_t n = 4 + az.hasta(20);
  for (std::size_t i = 0; i < n; ++i) a.items.push_back(item_nuevo(az, serie));
  return a;
}

// ---- rendering ----

std::string texto_rust(const Archivo& a) {
  std::string s = "// Generated for the history benchmark.\nuse std::collections::HashMap;\n\n";
  for (const auto& it : a.items) {
    // All that varies in a definition besides its name derives from v. For a function with v = 100
    // the multiplier is 31 + 2 * 3 = 37, the divisor 3 + 1 = 4 and the shift 9. The divisor stays
    // within 3 to 13, so it is never zero, and the shift is at most 12. For a struct, v = 7 gives
    // a u64 field (8 << 3) and one extra field.
    const std::uint32_t v = it.variante;
    if (it.tipo) {
      s += fmt::format("#[derive(Debug, Clone)]\npub struct {} {{\n    pub id: u64,\n    pub peso: u{},\n", it.nombre,
                       8u << (v % 4));
      for (std::uint32_t k = 0; k < v % 3; ++k) s += fmt::format("    pub extra{}: Vec<u32>,\n", k);
      s += "}\n\n";
    } else {
      s += fmt::format(
          "pub fn {}(entrada: &[u64], tabla: &mut HashMap<u64, u64>) -> u64 {{\n"
          "    let mut acc: u64 = {};\n"
          "    for (i, x) in entrada.iter().enumerate() {{\n"
          "        acc = acc.wrapping_mul({}).wrapping_add(*x ^ (i as u64));\n"
          "        if acc % {} == 0 {{\n"
          "            tabla.insert(*x, acc);\n"
          "        }}\n"
          "    }}\n"
          "    acc >> {}\n"
          "}}\n\n",
          it.nombre, v, 31 + 2 * (v % 97), 3 + v % 11, v % 13);
    }
  }
  return s;
}

std::string texto_c(const Archivo& a) {
  std::string s = "/* Generated for the history benchmark. */\n#include <stddef.h>\n#include <stdint.h>\n\n";
  for (const auto& it : a.items) {
    // Uses the same arithmetic as texto_rust, with C syntax; extra fields are arrays of 4 and then
    // 5 elements.
    const std::uint32_t v = it.variante;
    if (it.tipo) {
      s += fmt::format("struct {} {{\n    uint64_t id;\n    uint{}_t peso;\n", it.nombre, 8u << (v % 4));
      for (std::uint32_t k = 0; k < v % 3; ++k) s += fmt::format("    uint32_t extra{}[{}];\n", k, 4 + k);
      s += "};\n\n";
    } else {
      s += fmt::format(
          "uint64_t {}(const uint64_t *entrada, size_t n, uint64_t *tabla)\n"
          "{{\n"
          "    uint64_t acc = {}u;\n"
          "    for (size_t i = 0; i < n; ++i) {{\n"
          "        acc = acc * {}u + (entrada[i] ^ i);\n"
          "        if (acc % {}u == 0)\n"
          "            tabla[i] = acc;\n"
          "    }}\n"
          "    return acc >> {};\n"
          "}}\n\n",
          it.nombre, v, 31 + 2 * (v % 97), 3 + v % 11, v % 13);
    }
  }
  return s;
}

std::string texto(const Archivo& a) { return a.rust ? texto_rust(a) : texto_c(a); }

// ---- the history ----

// Leaf directories of 25 files, 16 leaf directories per top-level component.
std::string ruta_para(std::size_t k, bool rust) {
  // File 1000 is in leaf 40, which is leaf 8 of component 2, so a Rust file gets
  // comp02/mod08/m01000.rs.
  const std::size_t hoja = k / 25, comp = hoja / 16;
  return fmt::format("comp{:02}/mod{:02}/{}{:05}.{}", comp, hoja % 16, rust ? "m" : "f", k, rust ? "rs" : "c");
}

class Historia {
 public:
  Historia(const Pedido& p) : p_(p), az_{p.semilla} {}

  // The fast-import stream of the whole history.
  std::string flujo() {
    std::string s;
    for (std::size_t k = 0; k < p_.archivos; ++k) {
      // Two files in three are Rust, the third is C.
      const bool rust = k % 3 != 2;
      archivos_[ruta_para(k, rust)] = archivo_nuevo(az_, serie_, rust);
    }
    // New and moved files take their numbers from here on. The counter only goes up, so the path
    // of a deleted file is not used again.
    siguiente_ = p_.archivos;
    std::vector<std::string> todo;
    for (const auto& [r, a] : archivos_) todo.push_back(r);
    commit(s, 0, "versión inicial", todo, {});
    // Version 0 is the commit above, so 320 versions run v from 1 to 319.
    for (std::size_t v = 1; v < p_.versiones; ++v) version(s, v);
    return s;
  }

 private:
  void version(std::string& s, std::size_t v) {
    std::vector<std::string> cambiados, borrados;
    std::vector<std::string> rutas;
    rutas.reserve(archivos_.size());
    // A sorted copy of the paths as they stand before this version. The choices below draw from
    // it, so it stays valid while archivos_ changes, but a path in it may already be gone by the
    // time of the move.
    for (const auto& [r, a] : archivos_) rutas.push_back(r);
    const std::size_t calientes = std::max<std::size_t>(1, rutas.size() / 10);
    const std::size_t n = 1 + az_.hasta(8);
    std::string que;
    for (std::size_t i = 0; i < n; ++i) {
      // Half the edits land in the hot tenth (the first paths in order).
      const std::string& r = az_.una_en(2) ? rutas[az_.hasta(calientes)] : rutas[az_.hasta(rutas.size())];
      // A file is edited at most once per version, so fewer than n files may change.
      if (std::find(cambiados.begin(), cambiados.end(), r) != cambiados.end()) continue;
      Archivo& a = archivos_[r];
      const std::size_t d = az_.hasta(20);
      // Out of 20 draws, 14 change bodies, 3 add an item, 2 remove one and 1 renames one. Files
      // with fewer than 3 items only get body changes, so a removal leaves at least 2.
      if (d < 14 || a.items.size() < 3) {
        for (std::size_t e = 0, m = 1 + az_.hasta(3); e < m; ++e) {
          Item& it = a.items[az_.hasta(a.items.size())];
          // The step is at least 1, so the variant always moves on.
          it.variante += 1 + static_cast<std::uint32_t>(az_.hasta(50));
          if (que.empty()) que = "ajusta " + it.nombre;
        }
      } else if (d < 17) {
        a.items.insert(a.items.begin() + static_cast<std::ptrdiff_t>(az_.hasta(a.items.size() + 1)),
                       item_nuevo(az_, serie_));
        if (que.empty()) que = "añade " + a.items.back().nombre;
      } else if (d < 19) {
        a.items.erase(a.items.begin() + static_cast<std::ptrdiff_t>(az_.hasta(a.items.size())));
        if (que.empty()) que = "quita una definición de " + r;
      } else {
        Item& it = a.items[az_.hasta(a.items.size())];
        it.nombre = nombre_nuevo(az_, serie_, it.tipo);
        if (que.empty()) que = "renombra a " + it.nombre;
      }
      cambiados.push_back(r);
    }
    if (az_.una_en(12)) {  // a new file
      const bool rust = !az_.una_en(3);
      const std::string r = ruta_para(siguiente_++, rust);
      archivos_[r] = archivo_nuevo(az_, serie_, rust);
      cambiados.push_back(r);
      // Replaces the message of the edits, which otherwise describes the first edit made.
      que = "nuevo archivo " + r;
    }
    if (az_.una_en(25) && archivos_.size() > 2) {  // a file deleted
      const std::string r = rutas[az_.hasta(rutas.size())];
      // Files edited in this version are left alone, so no path is both written and deleted in one
      // commit. The size test above keeps at least two files in the tree.
      if (std::find(cambiados.begin(), cambiados.end(), r) == cambiados.end()) {
        archivos_.erase(r);
        borrados.push_back(r);
      }
    }
    if (az_.una_en(40) && archivos_.size() > 2) {  // a file moved unchanged
      const std::string r = rutas[az_.hasta(rutas.size())];
      auto it = archivos_.find(r);
      // The deletion just above may have removed this same path, so it is looked up again.
      if (it != archivos_.end() && std::find(cambiados.begin(), cambiados.end(), r) == cambiados.end()) {
        const std::string nueva = ruta_para(siguiente_++, it->second.rust);
        // Inserting into a std::map leaves other iterators valid, so `it` can still be moved from.
        // The file keeps its language and its items, so the new path renders the same text.
        archivos_[nueva] = std::move(it->second);
        archivos_.erase(r);
        borrados.push_back(r);
        cambiados.push_back(nueva);
      }
    }
    commit(s, v, fmt::format("v{}: {}", v, que.empty() ? "retoques" : que), cambiados, borrados);
  }

  void commit(std::string& s, std::size_t v, const std::string& mensaje, const std::vector<std::string>& cambiados,
              const std::vector<std::string>& borrados) {
    // Times derive from the version number and not from the clock, because they are part of what
    // git hashes into a commit id. With the default start, version 2 is at 1700007200.
    const std::uint64_t t = p_.t0 + 3600 * v;
    s += fmt::format("commit refs/heads/main\nmark :{}\n", v + 1);
    s += fmt::format("author Banco <banco@ejemplo.invalid> {} +0000\n", t);
    s += fmt::format("committer Banco <banco@ejemplo.invalid> {} +0000\n", t);
    // fast-import wants the length in bytes, which size() gives: in UTF-8 "versión inicial" has 15
    // characters but 16 bytes. The line feed after the text is not counted.
    s += fmt::format("data {}\n{}\n", mensaje.size(), mensaje);
    // Marks are v + 1, so mark v is the previous version; the first commit has no parent.
    if (v > 0) s += fmt::format("from :{}\n", v);
    for (const auto& r : borrados) s += "D " + r + "\n";
    for (const auto& r : cambiados) {
      auto it = archivos_.find(r);
      if (it == archivos_.end()) continue;
      const std::string c = texto(it->second);
      s += fmt::format("M 100644 inline {}\ndata {}\n{}\n", r, c.size(), c);
    }
    s += "\n";
  }

  Pedido p_;
  Azar az_;
  std::uint64_t serie_ = 0;
  std::size_t siguiente_ = 0;
  std::map<std::string, Archivo> archivos_;
};

}  // namespace

// ---- writing the repository ----

std::expected<void, std::string> generar_git(const fs::path& dir, const Pedido& p) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return std::unexpected("ya existe " + dir.string());
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected("io: " + ec.message() + ": " + dir.string());
  // The stream goes beside the repository and not inside it: for "x/repo" it is
  // "x/repo.fast-import".
  const fs::path flujo = dir.parent_path() / (dir.filename().string() + ".fast-import");
  {
    std::ofstream f(flujo, std::ios::binary | std::ios::trunc);
    f << Historia(p).flujo();
    if (!f) return std::unexpected("io: no se pudo escribir " + flujo.string());
  }
  const std::string g = dir.string();
  Opciones o;
  // The branch name is set here so that HEAD points to the branch the stream writes, whatever the
  // user's git configuration says.
  if (auto r = correr({"git", "-c", "init.defaultBranch=main", "init", "-q", g}, o); !r) return std::unexpected(r.error());
  // Set only after init, so that just fast-import gets the stream as its input.
  o.entrada = flujo;
  if (auto r = correr({"git", "-C", g, "fast-import", "--quiet"}, o); !r) return std::unexpected(r.error());
  // Reached only when the import worked; after a git error the stream file stays on disk. A
  // failure to remove it is ignored.
  fs::remove(flujo, ec);
  return {};
}

}  // namespace historia_bench
