/*
 * Presents a commit graph as numbered nodes, edges and action codes. The constructor fixes the
 * order of ids, and positions in that order are what nodes, edges and the selection refer to.
 * Labels and parents are looked up in the borrowed graph on each call, and the action codes are
 * worked out from the edges.
 */
#include "corla_commit/grafo_nav.hpp"

#include <algorithm>
#include <string_view>

namespace corla_commit::grafo_nav {
namespace {

// Unicode White_Space code points.
bool es_espacio(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at byte i of well-formed UTF-8 and its length.
std::pair<char32_t, std::size_t> leer(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length and its payload bits. For C2 A0, n is 2 and c starts as 2;
  // shifting by 6 and adding 20 hex gives A0, a no-break space.
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// The result is a view into the caller's text, not a copy.
std::string_view recortar(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = leer(s, 0);
    if (!es_espacio(c)) break;
    // A sequence cut short at the end can claim more bytes than remain, hence the `min`.
    s.remove_prefix(std::min(n, s.size()));
  }
  while (!s.empty()) {
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;  // start of the last code point
    if (!es_espacio(leer(s, i).first)) break;
    s.remove_suffix(s.size() - i);
  }
  return s;
}

}  // namespace

GrafoCommitsNav::GrafoCommitsNav(const GrafoCommits& grafo) : grafo_(&grafo) {
  if (auto t = grafo.orden_topologico()) {
    orden_ = std::move(*t);
  } else {
    for (const auto& [id, _] : grafo.commits()) orden_.push_back(id);
  }
}

std::optional<std::size_t> GrafoCommitsNav::id_de(const Id& id) const {
  for (std::size_t i = 0; i < orden_.size(); ++i)
    if (orden_[i] == id) return i;
  return std::nullopt;
}

std::string GrafoCommitsNav::etiqueta(const Id& id) const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 3; ++i) {
    // High half first, so the byte 0A prints as "0a".
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 0x0F];
  }
  const auto* c = grafo_->obtener(id);
  if (!c) return out;
  std::string_view m = c->commit.mensaje.view();
  // Without a newline `find` returns `npos` and the whole message is taken. A blank first line
  // leaves only the hex digits, even if later lines have text.
  std::string_view linea = recortar(m.substr(0, m.find('\n')));
  if (!linea.empty()) {
    out += " \u00B7 ";
    out += linea;
  }
  return out;
}

std::vector<::grafo_nav::Nodo> GrafoCommitsNav::nodos() const {
  std::vector<::grafo_nav::Nodo> out;
  out.reserve(orden_.size());
  for (std::size_t i = 0; i < orden_.size(); ++i)
    out.push_back({etiqueta(orden_[i]), i, marcado_ && *marcado_ == orden_[i]});
  return out;
}

std::vector<::grafo_nav::Arista> GrafoCommitsNav::aristas() const {
  std::vector<::grafo_nav::Arista> out;
  for (std::size_t j = 0; j < orden_.size(); ++j) {
    const auto* c = grafo_->obtener(orden_[j]);
    if (!c) continue;
    // A parent without a position in the order yields no edge.
    for (const auto& p : c->commit.padres)
      if (auto i = id_de(p)) out.emplace_back(*i, j);
  }
  return out;
}

std::vector<::grafo_nav::Accion> GrafoCommitsNav::acciones(std::optional<std::size_t> seleccion) const {
  std::vector<::grafo_nav::Accion> out{0};
  if (seleccion) out.push_back(1);
  auto n = nodos().size();
  // Indexed by parent position, which `aristas` takes from the same order, so it stays below n.
  std::vector<bool> tiene_hijo(n, false);
  for (const auto& [padre, _] : aristas()) tiene_hijo[padre] = true;
  std::size_t cabezas = 0;
  // A root with two children gives {true, false, false}: two childless nodes, so 3 is offered.
  for (bool h : tiene_hijo) cabezas += h ? 0 : 1;
  if (cabezas >= 2) out.push_back(3);
  return out;
}

}  // namespace corla_commit::grafo_nav
