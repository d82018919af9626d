// corla-parse: parse source files of the six dialects from the command line.
//   --roundtrip DIR  parse every recognised file under DIR and render it back, both from
//                    intact spans and rebuilt from children and trivia; prints
//                    "roundtrip: N files, D differences" (exit 1 when D > 0)
//   --sexp FILE      the syntax tree as an indented s-expression
//   --defs FILE      one definition per line: dialect, name, public flag, content hash,
//                    alpha hash, body-less hash, path (tab-separated)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "corla_core/ast.hpp"
#include "corla_core/parse.hpp"
#include "corla_index/definiciones.hpp"

namespace fs = std::filesystem;
using corla_core::ast::SemanticNode;
namespace parse = corla_core::parse;

namespace {

// Opening at the end makes tellg return the size, so the buffer is allocated once before seeking
// back. An empty file succeeds with an empty string.
bool leer(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary | std::ios::ate);
  if (!in) return false;
  auto n = in.tellg();
  if (n < 0) return false;
  out.resize(static_cast<std::size_t>(n));
  in.seekg(0);
  return static_cast<bool>(in.read(out.data(), n));
}

std::optional<parse::Dialect> dialecto_de(const fs::path& p) {
  std::string ext = p.extension().string();
  // extension() keeps the dot, so "a.py" yields ".py" and the lookup gets "py"; a name without an
  // extension looks up the empty string.
  if (!ext.empty()) ext.erase(0, 1);
  return parse::detect_by_extension(ext);
}

// Walks with an explicit stack, so tree depth does not consume call stack. The stored pointers
// stay valid because no children vector changes size during the walk.
void marcar_modificado(SemanticNode& raiz) {
  std::vector<SemanticNode*> pila{&raiz};
  while (!pila.empty()) {
    SemanticNode* n = pila.back();
    pila.pop_back();
    if (n->tramo) n->tramo->modificado = true;
    for (auto& c : n->children) pila.push_back(&c);
  }
}

// Empty when both renderings reproduce the source; else what went wrong.
std::string comprobar(parse::Dialect d, const std::string& src) {
  auto arbol = parse::parse(d, src);
  if (!arbol) return std::string(parse::texto(arbol.error()));
  // A view, not a copy: src has to outlive both renderings.
  std::string_view fuentes[] = {src};
  if (arbol->a_fuente_fiel(fuentes) != src) return "intact rendering differs";
  // Marking changes the tree in place, so the intact rendering has to be compared first.
  marcar_modificado(*arbol);
  if (arbol->a_fuente_fiel(fuentes) != src) return "rebuilt rendering differs";
  return {};
}

int roundtrip(const fs::path& dir) {
  std::vector<std::pair<fs::path, parse::Dialect>> archivos;
  std::error_code ec;
  // A listing error ends the loop through ec, and the check after it returns 2 before a single
  // file is parsed, so a partial walk never reports a count.
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (auto d = dialecto_de(it->path())) archivos.emplace_back(it->path(), *d);
  }
  if (ec) {
    std::fprintf(stderr, "corla-parse: %s: %s\n", dir.string().c_str(), ec.message().c_str());
    return 2;
  }
  // Each increment hands out a different index, so no two workers take the same file; archivos is
  // only read while they run.
  std::atomic<std::size_t> siguiente{0}, diferencias{0};
  std::mutex salida;
  auto trabajador = [&] {
    for (std::size_t i; (i = siguiente++) < archivos.size();) {
      std::string src, fallo;
      fallo = leer(archivos[i].first, src) ? comprobar(archivos[i].second, src) : "unreadable";
      if (fallo.empty()) continue;
      ++diferencias;
      // Held only while reporting, so reading and parsing still run in parallel.
      std::lock_guard lock(salida);
      std::fprintf(stderr, "%s: %s\n", archivos[i].first.string().c_str(), fallo.c_str());
    }
  };
  // hardware_concurrency may return 0 when the count is unknown, which becomes 1 thread; 16 cores
  // become 4.
  unsigned n = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
  std::vector<std::thread> hilos;
  for (unsigned i = 0; i < n; ++i) hilos.emplace_back(trabajador);
  // The workers capture locals by reference, so they must finish before the total is read and
  // those locals go away.
  for (auto& h : hilos) h.join();
  std::printf("roundtrip: %zu files, %zu differences\n", archivos.size(), diferencias.load());
  return diferencias ? 1 : 0;
}

void escribir_texto(std::string& out, std::string_view t) {
  out.push_back('"');
  for (char ch : t) {
    // Unsigned, so bytes from 0x80 up are not taken for negative values below 0x20; UTF-8 text
    // passes through unchanged, while a tab becomes \x09.
    auto b = static_cast<std::uint8_t>(ch);
    if (b == '"' || b == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(b));
    } else if (b == '\n') {
      out += "\\n";
    } else if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", b);
      out += buf;
    } else {
      out.push_back(static_cast<char>(b));
    }
  }
  out.push_back('"');
}

// Prints in preorder without recursion. Each node passes through the stack twice: first to write
// its opening and queue its children, then as a marker that writes the closing parenthesis.
int sexp(const SemanticNode& raiz) {
  struct Marco {
    const SemanticNode* n;
    std::size_t nivel;
    bool cerrar;
  };
  std::string out;
  std::vector<Marco> pila{{&raiz, 0, false}};
  while (!pila.empty()) {
    Marco m = pila.back();
    pila.pop_back();
    if (m.cerrar) {
      out += ")";
      continue;
    }
    // Every node but the root starts a new line, while closing parentheses pile up on the last
    // one: a root r with children a and b ends in "(b))".
    if (!out.empty()) out += "\n";
    // Indentation stops growing past 64 levels so that deep trees print in linear size.
    out.append(2 * std::min<std::size_t>(m.nivel, 64), ' ');
    if (m.n->field) {
      out += m.n->field->vista();
      out += ": ";
    }
    out += "(";
    out += m.n->kind.vista();
    if (m.n->text) {
      out += " ";
      escribir_texto(out, *m.n->text);
    }
    // The closing marker goes in below the children, so it pops after all of them; pushing the
    // children in reverse makes them pop in source order.
    pila.push_back({m.n, m.nivel, true});
    for (auto it = m.n->children.rbegin(); it != m.n->children.rend(); ++it) pila.push_back({&*it, m.nivel + 1, false});
  }
  std::printf("%s\n", out.c_str());
  return 0;
}

int uso() {
  std::fputs("usage: corla-parse --roundtrip DIR | --sexp FILE | --defs FILE\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return uso();
  std::string op = argv[1];
  fs::path ruta = argv[2];
  if (op == "--roundtrip") return roundtrip(ruta);
  // Unknown options are refused before the file is looked at, so they get the usage text rather
  // than a file error.
  if (op != "--sexp" && op != "--defs") return uso();
  auto d = dialecto_de(ruta);
  if (!d) {
    std::fprintf(stderr, "corla-parse: %s: unrecognised extension\n", ruta.string().c_str());
    return 2;
  }
  std::string src;
  if (!leer(ruta, src)) {
    std::fprintf(stderr, "corla-parse: %s: cannot read\n", ruta.string().c_str());
    return 2;
  }
  if (op == "--sexp") {
    auto arbol = parse::parse(*d, src);
    // A source that does not parse exits with 1; bad usage, an unknown extension or an unreadable
    // file exits with 2.
    if (!arbol) {
      std::fprintf(stderr, "corla-parse: %s\n", std::string(parse::texto(arbol.error())).c_str());
      return 1;
    }
    return sexp(*arbol);
  }
  for (const auto& def : corla_index::extraer_definiciones(*d, ruta.string(), src)) {
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\n", std::string(parse::nombre(*d)).c_str(), def.nombre.c_str(),
                def.publica ? "pub" : "-", def.hash.to_hex().c_str(), def.hash_alpha.to_hex().c_str(),
                def.hash_sin_cuerpo.to_hex().c_str(), def.ruta.c_str());
  }
  return 0;
}
