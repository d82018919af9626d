/*
 * Turns a list of events, and where it was read from, into the strings the tool prints. There are
 * two output forms, each with its own escaping: the tab-separated lines pass their free texts
 * through escapar, and the JSON passes them through json_texto. The latter walks the bytes and
 * relies on largo_utf8 to tell which ones can be copied as they are. The functions share no state
 * and write nothing themselves.
 */
#include "proyecto.hpp"

#include "format/linea.hpp"

#include <cstdint>
#include <cstdio>

namespace ovido_historia {
namespace {
using ovido_core::evento::Evento;

std::string escapar(std::string_view s) { return format::escapar_campo(s); }


// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t largo_utf8(std::string_view s) {
  // Reading through unsigned char keeps bytes from 0x80 up positive where char is signed. `s` must
  // not be empty, since byte 0 is read at once.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  std::size_t n;
  std::uint32_t minimo;
  if (c < 0x80) return 1;
  // C0 and C1 could only start overlong forms, and 80 to BF are continuation bytes, so all of them
  // fall to the final 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    minimo = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    minimo = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    minimo = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  // The mask keeps the payload bits of the lead byte: 0x1F for n = 2, 0x0F for 3, 0x07 for 4. Each
  // continuation byte then adds six bits.
  std::uint32_t cp = c & (0x7F >> n);
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(i) & 0x3F);
  }
  // Catches what the lead byte alone cannot: E0 80 80 decodes to 0, below 0x800; ED A0 80 is the
  // surrogate U+D800; F4 90 80 80 gives 0x110000.
  if (cp < minimo || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string json_texto(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c < 0x20) {
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
      ++i;
    } else if (const std::size_t n = largo_utf8(s.substr(i)); n > 0) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // Skips a single byte, so reading picks up again at the next one and a broken sequence gives
      // one replacement per bad byte.
      out += "\\ufffd";
      ++i;
    }
  }
  return out + "\"";
}

std::string cabecera(const std::filesystem::path& raiz, const ovido_f0::puente::HistoriaLeida& h) {
  return "# proyecto\t" + escapar(raiz.string()) + "\n# fuente\t" + std::string(h.fuente) + "\n# detalle\t" +
         escapar(h.detalle) + "\n";
}

std::string eventos_texto(const std::vector<Evento>& eventos) {
  std::string out = "# eventos\t" + std::to_string(eventos.size()) + "\n";
  for (const auto& e : eventos) {
    out += "tanda\t" + std::to_string(e.orden) + "\t" + std::to_string(e.ts) + "\t" + escapar(e.id) + "\t" +
           escapar(e.autor) + "\t" + escapar(e.descripcion) + "\n";
    for (const auto& t : e.tocados)
      out += "toca\t" + escapar(t.ruta) + "\t" + escapar(t.simbolo) + "\t" + escapar(t.accion) + "\n";
  }
  return out;
}

std::string eventos_json(const std::vector<Evento>& eventos, const std::filesystem::path* raiz,
                         const ovido_f0::puente::HistoriaLeida* h) {
  std::string out = "{\n";
  // Both pointers are needed; with either one null the object holds only the events.
  if (raiz != nullptr && h != nullptr) {
    out += "  \"raiz\": " + json_texto(raiz->string()) + ",\n";
    out += "  \"fuente\": " + json_texto(h->fuente) + ",\n";
    out += "  \"detalle\": " + json_texto(h->detalle) + ",\n";
  }
  out += "  \"eventos\": [";
  for (std::size_t i = 0; i < eventos.size(); ++i) {
    const Evento& e = eventos[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"id\": " + json_texto(e.id) + ", \"autor\": " + json_texto(e.autor) +
           ", \"descripcion\": " + json_texto(e.descripcion) + ", \"orden\": " + std::to_string(e.orden) +
           ", \"ts\": " + std::to_string(e.ts) + ", \"tocados\": [";
    for (std::size_t k = 0; k < e.tocados.size(); ++k) {
      const auto& t = e.tocados[k];
      out += (k == 0 ? "" : ", ");
      out += "{\"ruta\": " + json_texto(t.ruta) + ", \"simbolo\": " + json_texto(t.simbolo) +
             ", \"accion\": " + json_texto(t.accion) + "}";
    }
    out += "]}";
  }
  // An empty list closes on the line that opened it, as "eventos": [].
  out += eventos.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace ovido_historia
