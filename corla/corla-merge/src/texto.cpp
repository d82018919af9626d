// Sections: marked walk / blocks and segments / merge of three texts.
#include "corla_merge/texto.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <set>

#include <tree_sitter/api.h>

#include "corla_core/ast_tree_sitter.hpp"

namespace corla_merge {

using corla_core::parse::Dialect;
using corla_core::parse::ParseError;

// ---- marked walk ----

namespace {

bool blanco(std::string_view s) {
  for (char ch : s)
    if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r' && ch != '\v' && ch != '\f') return false;
  return true;
}

// Where the comments in a node's trivia start: the start of the line of its first
// non-blank byte (0 when that is on the line the trivia starts on); its size when blank.
std::size_t inicio_comentario(std::string_view t) {
  std::size_t i = 0;
  while (i < t.size() && blanco(t.substr(i, 1))) ++i;
  if (i == t.size()) return t.size();
  const std::size_t nl = i == 0 ? std::string_view::npos : t.rfind('\n', i - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

std::optional<std::string_view> trivia_de(const std::vector<SemanticNode>& nodos,
                                          std::span<const std::string_view> fuentes) {
  if (nodos.empty()) return std::nullopt;
  return nodos.front().trivia_previa(fuentes);
}

// Whether the first node's trivia starts a line of its own input (it opens the file, or
// follows a line feed): a comment there is no trailing comment of a node before it, and
// the line left open in the merged text is another node's, not one its section repeats.
bool abre_linea(const std::vector<SemanticNode>& nodos, std::span<const std::string_view> fuentes) {
  if (nodos.empty() || !nodos.front().tramo) return false;
  const auto& tr = *nodos.front().tramo;
  if (tr.fuente >= kFuenteExtra || tr.fuente >= fuentes.size()) return false;
  const std::string_view src = fuentes[tr.fuente];
  return tr.inicio_trivia == 0 || (tr.inicio_trivia <= src.size() && src[tr.inicio_trivia - 1] == '\n');
}

// Some version's comment before the node starts on the line its trivia starts on (after
// the previous node, as a trailing comment).
bool desde_linea_previa(const Conflicto& c, std::span<const std::string_view> fuentes) {
  for (const auto* l : {&c.izquierda, &c.base, &c.derecha})
    if (auto t = trivia_de(*l, fuentes);
        t && !t->empty() && inicio_comentario(*t) == 0 && !blanco(*t) && !abre_linea(*l, fuentes))
      return true;
  return false;
}

}  // namespace

void caminar_marcando(const SemanticNode& nodo, std::span<const std::string_view> fuentes,
                      const std::vector<Conflicto>& conflictos, std::vector<std::size_t>& ruta,
                      std::string& buffer, std::vector<Segmento>& segmentos) {
  // The first conflict, in list order, for each merged path.
  std::map<std::vector<std::size_t>, std::size_t> por_ruta;
  for (std::size_t i = 0; i < conflictos.size(); ++i) por_ruta.emplace(conflictos[i].ruta_resultado, i);

  struct Marco {
    const SemanticNode* n;
    std::size_t k;
    bool propio;  // this frame pushed an index onto `ruta`
  };
  std::vector<Marco> pila;
  // Renders an intact node or a leaf at once; opens a frame for a node to walk.
  auto entrar = [&](const SemanticNode& n, bool propio) {
    if (auto s = n.tramo_intacto(fuentes)) {
      buffer.append(*s);
      return false;
    }
    if (!n.children.empty()) {
      pila.push_back({&n, 0, propio});
      return true;
    }
    if (n.text) corla_core::ast::append_utf8_lossy(buffer, *n.text);
    return false;
  };
  entrar(nodo, false);
  while (!pila.empty()) {
    Marco& m = pila.back();
    if (m.k < m.n->children.size()) {
      const std::size_t k = m.k;
      const SemanticNode& hijo = m.n->children[k];
      std::optional<std::size_t> c;
      if (!por_ruta.empty()) {
        ruta.push_back(k);
        if (auto it = por_ruta.find(ruta); it != por_ruta.end()) c = it->second;
        ruta.pop_back();
      }
      // The comments of a conflict over them are in its sections, not before the block; on
      // a line still open (the previous node's) where a version has a comment after that
      // node, the sections start with that line.
      auto t = c && conflictos[*c].con_trivia ? hijo.trivia_previa(fuentes) : std::nullopt;
      if (t) {
        const std::size_t nl = buffer.rfind('\n');
        const bool abierta = !blanco(std::string_view(buffer).substr(nl == std::string::npos ? 0 : nl + 1));
        buffer.append(t->substr(0, abierta && desde_linea_previa(conflictos[*c], fuentes) ? 0 : inicio_comentario(*t)));
      } else {
        hijo.empujar_trivia(fuentes, buffer);
      }
      if (c) {
        segmentos.emplace_back(std::move(buffer));
        buffer.clear();
        segmentos.emplace_back(*c);
        m.k += conflictos[*c].ancho == 0 ? 1 : conflictos[*c].ancho;
        continue;
      }
      ++m.k;
      ruta.push_back(k);
      if (!entrar(hijo, true)) ruta.pop_back();  // `m` may dangle past this point
      continue;
    }
    if (auto t = m.n->cola(fuentes)) buffer.append(*t);
    bool propio = m.propio;
    pila.pop_back();
    if (propio) ruta.pop_back();
  }
}

// ---- blocks and segments ----

void bloque(std::string& salida, std::string_view prefijo, std::string_view cuerpo, std::string_view sufijo) {
  while (!cuerpo.empty() && cuerpo.front() == '\n') cuerpo.remove_prefix(1);
  while (!cuerpo.empty() && cuerpo.back() == '\n') cuerpo.remove_suffix(1);
  if (cuerpo.empty() && blanco(prefijo) && blanco(sufijo)) return;
  salida.append(prefijo);
  salida.append(cuerpo);
  salida.append(sufijo);
  salida.push_back('\n');
}

namespace {

std::string texto_de(const std::vector<SemanticNode>& nodos, std::span<const std::string_view> fuentes) {
  std::string out;
  for (std::size_t i = 0; i < nodos.size(); ++i) {
    if (i > 0) nodos[i].empujar_trivia(fuentes, out);
    nodos[i].rendir(fuentes, out);
  }
  return out;
}

// Where the line holding offset `p` of `src` starts, and where it ends (its '\n', or the
// end of `src`).
std::size_t inicio_de_linea(std::string_view src, std::size_t p) {
  const std::size_t nl = p == 0 ? std::string_view::npos : src.rfind('\n', p - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}
std::size_t fin_de_linea(std::string_view src, std::size_t p) {
  const std::size_t nl = src.find('\n', p);
  return nl == std::string_view::npos ? src.size() : nl;
}

// The text before the first node and after the last one on the lines they start and end
// on, in their own source; nothing when the nodes do not lie in one of the three inputs.
std::optional<std::pair<std::string_view, std::string_view>> linea_propia(const std::vector<SemanticNode>& nodos,
                                                                          std::span<const std::string_view> fuentes) {
  if (nodos.empty() || !nodos.front().tramo || !nodos.back().tramo) return std::nullopt;
  const auto& a = *nodos.front().tramo;
  const auto& z = *nodos.back().tramo;
  if (a.fuente != z.fuente || a.fuente >= kFuenteExtra || a.fuente >= fuentes.size()) return std::nullopt;
  const std::string_view src = fuentes[a.fuente];
  if (a.inicio > z.fin || z.fin > src.size()) return std::nullopt;
  const std::size_t ini = inicio_de_linea(src, a.inicio), fin = fin_de_linea(src, z.fin);
  return std::pair{src.substr(ini, a.inicio - ini), src.substr(z.fin, fin - z.fin)};
}

// The text before and after offset `p` of `src` on its line, leaving out what an earlier
// block already showed of that line (up to `visto`); nothing when `p` is not in `src`.
std::optional<std::pair<std::string_view, std::string_view>> linea_en(std::string_view src, std::size_t p,
                                                                       std::size_t visto) {
  if (p > src.size()) return std::nullopt;
  const std::size_t ini = inicio_de_linea(src, p), fin = fin_de_linea(src, p);
  if (visto <= ini || visto > fin) visto = ini;
  const std::size_t a = std::min(visto, p), z = std::max(p, visto);
  return std::pair{src.substr(a, p - a), src.substr(z, fin - z)};
}

// The three whole texts of a conflict over a whole file (its lists hold at most the root
// of each version, read from one of the three inputs); nothing for any other conflict.
std::optional<std::array<std::string_view, 3>> textos_enteros(const Conflicto& c,
                                                             std::span<const std::string_view> fuentes) {
  if (!c.ruta_resultado.empty()) return std::nullopt;
  std::array<std::string_view, 3> out{};
  const std::vector<SemanticNode>* listas[3] = {&c.izquierda, &c.base, &c.derecha};
  for (int k = 0; k < 3; ++k) {
    const auto& l = *listas[k];
    if (l.empty()) continue;
    if (l.size() != 1 || !l[0].tramo || l[0].tramo->fuente >= kFuenteExtra || l[0].tramo->fuente >= fuentes.size())
      return std::nullopt;
    out[k] = fuentes[l[0].tramo->fuente];
  }
  return out;
}

// Two sections of one version, each empty or whole lines ending in a line feed, joined
// with that version's own spacing between them: the first found in `src`, the second
// after it with only blank text between. Nothing when they are not found so.
std::optional<std::string> unir(const std::string& a, const std::string& b, std::string_view src) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const std::string_view x = std::string_view(a).substr(0, a.size() - 1), y = std::string_view(b).substr(0, b.size() - 1);
  for (std::size_t p = src.find(x); p != std::string_view::npos; p = src.find(x, p + 1)) {
    const std::size_t q = src.find(y, p + x.size());
    if (q == std::string_view::npos) return std::nullopt;
    if (blanco(src.substr(p + x.size(), q - p - x.size())))
      return std::string(x) + std::string(src.substr(p + x.size(), q - p - x.size())) + b;
  }
  return std::nullopt;
}

}  // namespace

std::string marcas_de(std::vector<Segmento> segmentos, const std::vector<Conflicto>& conflictos,
                      std::span<const std::string_view> fuentes, const Rotulos& rotulos) {
  std::string out;
  // End of the last block written: a line a block ended on is not the next block's prefix.
  std::size_t tope = 0;
  // How far into each input its own lines have been shown in sections: a side that has
  // nothing where another block of the same line already showed that line shows none of
  // it again.
  std::size_t visto[kFuenteExtra] = {0, 0, 0};
  // The sections' opening lines, left, base, right (the right's names nobody).
  const char* const cabeceras[3] = {"<<<<<<< ", "||||||| ", "======="};
  // The block written last: where it starts, where its end marker ends, its sections.
  struct Previo {
    std::size_t inicio, fin;
    std::string secciones[3];
  };
  std::optional<Previo> previo;
  const std::string* const nombres[3] = {&rotulos.izquierda, &rotulos.base, nullptr};
  for (std::size_t i = 0; i < segmentos.size(); ++i) {
    if (auto* t = std::get_if<std::string>(&segmentos[i])) {
      out.append(*t);
      continue;
    }
    const Conflicto& c = conflictos[std::get<std::size_t>(segmentos[i])];
    // A conflict over the whole file (the one segment) shows each version's text byte for
    // byte (blank lines at its ends included), each section ending its last line so that
    // the next marker starts one, and the end marker ends its own line.
    if (auto textos = segmentos.size() == 1 ? textos_enteros(c, fuentes) : std::nullopt) {
      for (int k = 0; k < 3; ++k) {
        out += cabeceras[k];
        if (nombres[k]) out += *nombres[k];
        out.push_back('\n');
        out.append((*textos)[k]);
        if (!(*textos)[k].empty() && (*textos)[k].back() != '\n') out.push_back('\n');
      }
      out += ">>>>>>> " + rotulos.derecha + "\n";
      tope = out.size();
      previo.reset();
      continue;
    }
    std::size_t nl = out.rfind('\n');
    const std::size_t inicio_linea = nl == std::string::npos ? 0 : nl + 1;
    std::size_t corte = std::max(inicio_linea, tope);
    std::string prefijo = out.substr(corte);
    out.resize(corte);
    const std::string textos[3] = {texto_de(c.izquierda, fuentes), texto_de(c.base, fuentes),
                                   texto_de(c.derecha, fuentes)};
    // A version that ends its own line (a preprocessor line does) leaves what follows on
    // the next line, outside the block.
    bool cierra_linea = false;
    for (const auto& t : textos) cierra_linea = cierra_linea || (!t.empty() && t.back() == '\n');
    std::string sufijo;
    bool con_sufijo = false;
    if (i + 1 < segmentos.size() && !cierra_linea) {
      if (auto* sig = std::get_if<std::string>(&segmentos[i + 1])) {
        std::size_t fin = sig->find('\n');
        // Text up to another conflict on the same line is that block's prefix, not this
        // one's suffix.
        if (fin != std::string::npos || i + 2 >= segmentos.size()) {
          if (fin == std::string::npos) fin = sig->size();
          sufijo = sig->substr(0, fin);
          sig->erase(0, fin);
          con_sufijo = true;
        }
      }
    }
    // The rest of the lines a conflict starts and ends on is merged text, which may hold
    // the other side's edits: each section takes its own version's text of those lines.
    // A side with nothing here (it deleted the node, or added nothing) takes its own line
    // at the place it has nothing: the merged text around the block may be another
    // version's, or a node of its own line that another block already showed.
    const std::vector<SemanticNode>* listas[3] = {&c.izquierda, &c.base, &c.derecha};
    const std::optional<std::uint32_t> huecos[3] = {c.hueco_izquierda, c.hueco_base, c.hueco_derecha};
    const std::uint8_t de[3] = {1, 0, 2};
    const bool linea_previa = c.con_trivia && !blanco(prefijo) && desde_linea_previa(c, fuentes);
    const std::size_t inicio_bloque = out.size();
    std::string secciones[3];
    for (int k = 0; k < 3; ++k) {
      std::string& sec = secciones[k];
      std::optional<std::pair<std::string_view, std::string_view>> propio;
      std::uint8_t f = de[k];
      if (!listas[k]->empty()) {
        propio = linea_propia(*listas[k], fuentes);
        if (propio) f = listas[k]->front().tramo->fuente;
      } else if (huecos[k] && de[k] < fuentes.size()) {
        propio = linea_en(fuentes[de[k]], *huecos[k], visto[de[k]]);
        // Where the block starts (ends) a merged line, the side's text before (after) the
        // place on its line is merged text of the line before (after): not shown again.
        if (propio && blanco(prefijo) && !blanco(propio->first)) propio->first.remove_prefix(propio->first.size());
        if (propio && blanco(sufijo) && !blanco(propio->second)) propio->second.remove_suffix(propio->second.size());
      }
      // The merged text around the block is never the base's: a base with nothing here and
      // no place known shows none of it.
      const bool sin_base = k == 1 && listas[k]->empty() && !propio;
      const std::string_view pre =
          sin_base ? std::string_view() : propio && corte == inicio_linea ? std::string_view(propio->first) : prefijo;
      const std::string_view suf =
          sin_base ? std::string_view() : propio && con_sufijo ? std::string_view(propio->second) : sufijo;
      // A conflict over comments: each section from its own comments on; from the start of
      // the line left open before the block where a version has a comment after the node
      // that line ends with, when that line is also the section's own.
      auto t = c.con_trivia && propio ? trivia_de(*listas[k], fuentes) : std::nullopt;
      std::string_view linea;  // the section's own text before its trivia, on that line
      if (t) {
        const auto& tr = *listas[k]->front().tramo;
        const std::string_view src = fuentes[tr.fuente];
        const std::size_t ini = inicio_de_linea(src, tr.inicio_trivia);
        linea = src.substr(ini, tr.inicio_trivia - ini);
        // What a block before already showed of it (a comment ending that block's line).
        if (visto[tr.fuente] > tr.inicio_trivia) {
          t->remove_prefix(std::min(t->size(), visto[tr.fuente] - tr.inicio_trivia));
          linea = {};
        }
      }
      const std::size_t ci = t ? inicio_comentario(*t) : 0;
      // A section whose own comment starts on its own line left open shows that line whole:
      // from the comment on, it would be no line of its version, and the start of the line,
      // cut from the merged text, would be lost.
      if (t && linea_previa && corte == inicio_linea && (linea == prefijo || (ci == 0 && !blanco(linea))))
        bloque(sec, "", std::string(linea) + std::string(*t) + textos[k], suf);
      else if (t && ci < t->size())
        bloque(sec, corte == inicio_linea ? "" : prefijo, std::string(t->substr(ci)) + textos[k], suf);
      else
        bloque(sec, pre, textos[k], suf);
      if (propio && con_sufijo && f < kFuenteExtra && f < fuentes.size())
        visto[f] = std::max(visto[f], static_cast<std::size_t>(suf.data() + suf.size() - fuentes[f].data()));
    }
    // A block after another with only blank lines between them joins it where a version's
    // own spacing between its two sections (none, where one of them is empty) is not those
    // blank lines, which are the merged text's: each section then keeps its own.
    std::size_t desde_bloque = inicio_bloque;
    if (previo && blanco(prefijo) && previo->fin < inicio_bloque && out[previo->fin] == '\n' &&
        blanco(std::string_view(out).substr(previo->fin, inicio_bloque - previo->fin))) {
      const std::string_view entre = std::string_view(out).substr(previo->fin + 1, inicio_bloque - previo->fin - 1);
      std::string juntas[3];
      bool unen = true, cambia = false;
      for (int k = 0; k < 3 && unen; ++k) {
        const auto u = unir(previo->secciones[k], secciones[k], fuentes[de[k]]);
        if (u) juntas[k] = *u;
        unen = u.has_value();
        cambia = cambia || (unen && juntas[k] != previo->secciones[k] + std::string(entre) + secciones[k]);
      }
      if (unen && cambia) {
        desde_bloque = previo->inicio;
        for (int k = 0; k < 3; ++k) secciones[k] = std::move(juntas[k]);
      }
    }
    out.resize(desde_bloque);
    for (int k = 0; k < 3; ++k) {
      out += cabeceras[k];
      if (nombres[k]) out += *nombres[k];
      out.push_back('\n');
      out += secciones[k];
    }
    out += ">>>>>>> " + rotulos.derecha;
    previo = Previo{desde_bloque, out.size(), {secciones[0], secciones[1], secciones[2]}};
    // Whatever follows on the marker's line starts a line of its own.
    if (i + 1 < segmentos.size()) {
      auto* sig = std::get_if<std::string>(&segmentos[i + 1]);
      const bool salto = sig && !sig->empty() && sig->front() == '\n';
      const bool fin = sig && sig->empty() && i + 2 >= segmentos.size();
      if (!salto && !fin) out.push_back('\n');
    }
    tope = out.size();
  }
  return out;
}

// ---- merge of three texts ----

namespace {

// A parser and the tree of the text it last read.
class Analizador {
 public:
  Analizador() : p_(ts_parser_new()) {}
  ~Analizador() {
    if (t_) ts_tree_delete(t_);
    ts_parser_delete(p_);
  }
  Analizador(const Analizador&) = delete;
  Analizador& operator=(const Analizador&) = delete;

  // As corla_core::parse::parse, keeping the tree.
  corla_core::parse::Resultado analizar(Dialect d, std::string_view texto) {
    if (!ts_parser_set_language(p_, corla_core::parse::gramatica(d))) return std::unexpected(ParseError::Lenguaje);
    return leer(texto, nullptr);
  }

  // `nuevo` read as an edit of `viejo` (the text last read): the one range between their
  // common prefix and suffix is marked changed and the parse reuses the rest. The tree
  // equals a fresh parse of `nuevo`.
  corla_core::parse::Resultado releer(std::string_view viejo, std::string_view nuevo) {
    if (!t_) return std::unexpected(ParseError::SinArbol);
    std::size_t pre = 0, max = std::min(viejo.size(), nuevo.size());
    while (pre < max && viejo[pre] == nuevo[pre]) ++pre;
    std::size_t suf = 0;
    while (suf < max - pre && viejo[viejo.size() - 1 - suf] == nuevo[nuevo.size() - 1 - suf]) ++suf;
    if (nuevo.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ParseError::SinArbol);
    TSInputEdit e{};
    e.start_byte = static_cast<std::uint32_t>(pre);
    e.old_end_byte = static_cast<std::uint32_t>(viejo.size() - suf);
    e.new_end_byte = static_cast<std::uint32_t>(nuevo.size() - suf);
    e.start_point = punto(viejo, pre);
    e.old_end_point = punto(viejo, viejo.size() - suf);
    e.new_end_point = punto(nuevo, nuevo.size() - suf);
    ts_tree_edit(t_, &e);
    return leer(nuevo, t_);
  }

 private:
  static TSPoint punto(std::string_view s, std::size_t off) {
    std::uint32_t fila = 0;
    std::size_t inicio = 0;
    for (std::size_t i = 0; i < off; ++i)
      if (s[i] == '\n') {
        ++fila;
        inicio = i + 1;
      }
    return {fila, static_cast<std::uint32_t>(off - inicio)};
  }

  corla_core::parse::Resultado leer(std::string_view texto, TSTree* viejo) {
    if (texto.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(ParseError::SinArbol);
    TSTree* t = ts_parser_parse_string(p_, viejo, texto.data(), static_cast<std::uint32_t>(texto.size()));
    if (!t) return std::unexpected(ParseError::SinArbol);
    if (t_) ts_tree_delete(t_);
    t_ = t;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size());
    return corla_core::ast::from_tree_sitter(ts_tree_root_node(t_), bytes);
  }

  TSParser* p_;
  TSTree* t_ = nullptr;
};

// Structural equality, except that a node at one of the `opacos` paths of `b` only needs
// the same kind as the node at that path of `a`.
bool igual_salvo_opacos(const SemanticNode& a, const SemanticNode& b,
                        const std::vector<std::vector<std::size_t>>& opacos) {
  if (opacos.empty()) return a == b;
  std::set<std::vector<std::size_t>> saltar(opacos.begin(), opacos.end());
  struct Marco {
    const SemanticNode* a;
    const SemanticNode* b;
    std::vector<std::size_t> ruta;
  };
  std::vector<Marco> pila{{&a, &b, {}}};
  while (!pila.empty()) {
    Marco m = std::move(pila.back());
    pila.pop_back();
    if (m.a->kind != m.b->kind) return false;
    if (saltar.contains(m.ruta)) continue;
    if (m.a->field != m.b->field || m.a->text != m.b->text || m.a->children.size() != m.b->children.size())
      return false;
    for (std::size_t k = 0; k < m.a->children.size(); ++k) {
      std::vector<std::size_t> r = m.ruta;
      r.push_back(k);
      pila.push_back({&m.a->children[k], &m.b->children[k], std::move(r)});
    }
  }
  return true;
}

}  // namespace

std::expected<ResultadoTexto, ParseError> merge_texto_con_rotulos(Dialect dialecto, std::string_view base,
                                                                  std::string_view izquierda,
                                                                  std::string_view derecha,
                                                                  const Rotulos& rotulos) {
  auto b = corla_core::parse::parse(dialecto, base);
  if (!b) return std::unexpected(b.error());
  // The left is parsed here, keeping tree-sitter's tree: the merged text mostly equals the
  // left's, and re-reading it is then an incremental parse of the differing range.
  Analizador al;
  auto l = al.analizar(dialecto, izquierda);
  if (!l) return std::unexpected(l.error());
  auto r = corla_core::parse::parse(dialecto, derecha);
  if (!r) return std::unexpected(r.error());
  SemanticNode tb = std::move(*b).con_fuente(0);
  SemanticNode tl = std::move(*l).con_fuente(1);
  SemanticNode tr = std::move(*r).con_fuente(2);
  const std::string_view fuentes[3] = {base, izquierda, derecha};

  ResultadoTexto res;
  // A side whose text equals the base's changed nothing, not even a comment: the other
  // side's text is the result, byte for byte. (Structural equality ignores comments and
  // spacing, so the tree merge alone would keep the left's bytes when the right changed
  // only those.)
  if (izquierda == base || izquierda == derecha || derecha == base) {
    res.texto = std::string(izquierda == base ? derecha : izquierda);
    res.texto_con_marcas = res.texto;
    return res;
  }
  ResultadoMerge m = merge3(tb, tl, tr, std::span<const std::string_view>(fuentes, 3));
  const std::string_view todas[4] = {base, izquierda, derecha, m.texto_extra};
  res.texto = m.arbol.a_fuente_fiel(todas);
  // A clean result must read back as the tree it renders: rendering splices spans of
  // three texts, and a splice that breaks the syntax (or, as with mixed indentation,
  // silently changes it) is a conflict, not a merge. Nodes merged by lines are compared
  // by kind only.
  if (m.conflictos.empty()) {
    auto releido = al.releer(izquierda, res.texto);
    if (!releido || !igual_salvo_opacos(*releido, m.arbol, m.opacos)) {
      res.sintaxis_rota = true;
      res.texto = tl.a_fuente_fiel(fuentes);
      Conflicto c;
      c.base.push_back(std::move(tb));
      c.izquierda.push_back(std::move(tl));
      c.derecha.push_back(std::move(tr));
      m.conflictos.push_back(std::move(c));
    }
  }
  res.conflictos = std::move(m.conflictos);
  if (res.conflictos.empty()) {
    res.texto_con_marcas = res.texto;
    return res;
  }
  std::vector<Segmento> segmentos;
  std::optional<std::size_t> total;
  for (std::size_t i = 0; i < res.conflictos.size() && !total; ++i)
    if (res.conflictos[i].ruta_resultado.empty()) total = i;
  if (total) {
    segmentos.emplace_back(*total);
  } else {
    std::vector<std::size_t> ruta;
    std::string buffer;
    caminar_marcando(m.arbol, todas, res.conflictos, ruta, buffer, segmentos);
    if (!buffer.empty()) segmentos.emplace_back(std::move(buffer));
  }
  res.texto_con_marcas = marcas_de(std::move(segmentos), res.conflictos, todas, rotulos);
  return res;
}

std::expected<ResultadoTexto, ParseError> merge_texto(Dialect dialecto, std::string_view base,
                                                      std::string_view izquierda, std::string_view derecha) {
  return merge_texto_con_rotulos(dialecto, base, izquierda, derecha, Rotulos::por_defecto());
}

}  // namespace corla_merge
