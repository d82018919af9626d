// Debug text forms of the record. Secret members are masked here and only here; the
// JSON writer keeps them, as saving needs them.
#include <cstdio>
#include <ostream>
#include <string>

#include "sabro_config/sabro_config.hpp"
#include "citar.hpp"

namespace sabro_config {

// Tells whether a member's or map entry's name marks its value as secret. It is a substring search
// on a lowercased copy, so a longer name counts too: "Mi_Token_2" becomes "mi_token_2", which
// contains "token", and gives true.
bool es_clave_secreta(std::string_view clave) {
  static constexpr std::string_view kMarcas[] = {"api_key", "apikey", "token", "password",
                                                 "passphrase", "secret", "contrasena",
                                                 "contraseña", "secreto"};
  std::string minus(clave);
  for (char& c : minus) {
    // Only the bytes A to Z are folded, without any locale, so the bytes of a multi-byte character
    // pass through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view m : kMarcas) {
    if (minus.find(m) != std::string::npos) return true;
  }
  return false;
}

// Appends to `out` without clearing it, which lets the writers below build one long text piece by
// piece. A text holding a, a quote, b and a newline comes out as "a\"b\n"; an empty one as "".
void detalle::citar(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    // The range test below needs the unsigned value: where char is signed, the bytes of a UTF-8
    // character are negative, would count as less than 0x20 and would be escaped instead of
    // copied.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
}

namespace {

using detalle::citar;

// Builds `Nombre { a: 1, b: "x" }` one member at a time.
class Struct {
 public:
  // Keeps a reference to the caller's string, which must outlive this object. The name and opening
  // brace go out at once; the closing brace waits for the destructor.
  Struct(std::string& out, std::string_view nombre) : out_(out) {
    out_ += nombre;
    out_ += " {";
  }
  // The end of the scope closes the form, so a writer needs no final call. With no member written
  // the result is `Nombre {}`, otherwise `Nombre { a: 1 }`.
  ~Struct() { out_ += primero_ ? "}" : " }"; }
  // A copy would have its own destructor and append a second closing brace to the same string.
  Struct(const Struct&) = delete;
  Struct& operator=(const Struct&) = delete;

  // Writes the separator, the name and ": ", then hands back the shared string. The caller must
  // append the value before asking for another member, or the next separator would land where the
  // value belongs.
  std::string& campo(std::string_view clave) {
    out_ += primero_ ? " " : ", ";
    primero_ = false;
    out_ += clave;
    out_ += ": ";
    return out_;
  }
  void texto(std::string_view clave, const std::string& v) {
    std::string& o = campo(clave);
    // An empty secret is still shown as "", so the debug text tells a key that is not set from one
    // that is set but hidden.
    if (es_clave_secreta(clave) && !v.empty()) {
      o += "<oculto>";
    } else {
      citar(o, v);
    }
  }
  void booleano(std::string_view clave, bool v) { campo(clave) += v ? "true" : "false"; }
  // Narrower unsigned members widen to this parameter, so a one-byte number prints as digits and
  // not as a character.
  void entero(std::string_view clave, std::uint64_t v) { campo(clave) += std::to_string(v); }
  // Three states stay distinct: None for a permission that was not set, Some(false) for one set to
  // false, Some(true) for one set to true.
  void opcional(std::string_view clave, const std::optional<bool>& v) {
    campo(clave) += !v ? "None" : (*v ? "Some(true)" : "Some(false)");
  }
  void textos(std::string_view clave, const std::vector<std::string>& v) {
    std::string& o = campo(clave);
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o += ", ";
      citar(o, v[i]);
    }
    o += ']';
  }
  void enteros(std::string_view clave, const std::vector<std::uint64_t>& v) {
    std::string& o = campo(clave);
    o += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i) o += ", ";
      o += std::to_string(v[i]);
    }
    o += ']';
  }
  // Masking is decided by each entry's own key, not by `clave`: an entry named "token" prints as
  // "token": <oculto>, while its neighbours print in full. Keys themselves are always shown, in
  // the map's sorted order.
  template <class V>
  void mapa(std::string_view clave, const std::map<std::string, V>& m) {
    std::string& o = campo(clave);
    o += '{';
    bool primero = true;
    for (const auto& [k, v] : m) {
      o += primero ? "" : ", ";
      primero = false;
      citar(o, k);
      o += ": ";
      // Must be a compile-time choice: for a bool map the branches below would not compile, since
      // a bool has no empty() and cannot be passed to `citar`.
      if constexpr (std::is_same_v<V, bool>) {
        o += v ? "true" : "false";
      } else if (es_clave_secreta(k) && !v.empty()) {
        o += "<oculto>";
      } else {
        citar(o, v);
      }
    }
    o += '}';
  }

 private:
  std::string& out_;
  bool primero_ = true;
};

void escribir(std::string& out, const LlmSettings& v) {
  Struct s(out, "LlmSettings");
  s.texto("backend", v.backend);
  s.texto("model", v.model);
  // The name passed here is what triggers the mask in `texto`; renaming it to something without a
  // secret mark would print the key in clear.
  s.texto("api_key", v.api_key);
  s.texto("endpoint", v.endpoint);
  s.texto("alcance", v.alcance);
}

void escribir(std::string& out, const NamedLlm& v) {
  Struct s(out, "NamedLlm");
  s.texto("nombre", v.nombre);
  // `campo` writes "llm: " first, then the inner writer appends to the same string and closes its
  // own brace before returning, so the outer form can simply continue. The back-end is nested
  // here, whereas the JSON form is flat.
  escribir(s.campo("llm"), v.llm);
}

void escribir(std::string& out, const SemanticSettings& v) {
  Struct s(out, "SemanticSettings");
  s.booleano("enabled", v.enabled);
  s.texto("socket", v.socket);
  s.entero("dim", v.dim);
}

void escribir(std::string& out, const VozSettings& v) {
  Struct s(out, "VozSettings");
  s.texto("stt", v.stt);
  s.texto("tts", v.tts);
  s.texto("llamado", v.llamado);
  s.booleano("wake", v.wake);
  s.booleano("manos_libres", v.manos_libres);
}

void escribir(std::string& out, const AiConfig& v) {
  Struct s(out, "AiConfig");
  escribir(s.campo("llm"), v.llm);
  s.texto("principal_nombre", v.principal_nombre);
  // `o` is the same string that `s` writes to, so the list must be closed with its bracket before
  // the next member is started.
  std::string& o = s.campo("ias");
  o += '[';
  for (std::size_t i = 0; i < v.ias.size(); ++i) {
    if (i) o += ", ";
    escribir(o, v.ias[i]);
  }
  o += ']';
  s.mapa("por_rol", v.por_rol);
  s.mapa("por_app", v.por_app);
  escribir(s.campo("semantic"), v.semantic);
  escribir(s.campo("voz"), v.voz);
}

void escribir(std::string& out, const CuotaSettings& v) {
  Struct s(out, "CuotaSettings");
  s.texto("certificador_bin", v.certificador_bin);
  s.entero("historias", v.historias);
}

void escribir(std::string& out, const EntradaConfig& v) {
  Struct s(out, "EntradaConfig");
  s.texto("rueda_raton", v.rueda_raton);
  s.texto("rueda_touchpad", v.rueda_touchpad);
}

void escribir(std::string& out, const OrvelSettings& v) {
  Struct s(out, "OrvelSettings");
  s.booleano("reactiva", v.reactiva);
  s.booleano("titila_idle", v.titila_idle);
}

void escribir(std::string& out, const AgenteSettings& v) {
  Struct s(out, "AgenteSettings");
  s.texto("perfil", v.perfil);
  s.opcional("observe", v.observe);
  s.opcional("compositor", v.compositor);
  s.opcional("control_plane", v.control_plane);
  s.opcional("deploy", v.deploy);
  s.opcional("unit_restart", v.unit_restart);
  s.opcional("identity_bus", v.identity_bus);
  s.opcional("network", v.network);
  s.opcional("root", v.root);
  s.texto("vencimiento", v.vencimiento);
  s.texto("sesion", v.sesion);
  s.entero("concedido_en", v.concedido_en);
  s.booleano("revocado", v.revocado);
  s.booleano("exigir_firma", v.exigir_firma);
  s.textos("autoridades", v.autoridades);
  s.texto("concesion_path", v.concesion_path);
  s.enteros("escritorios", v.escritorios);
  s.textos("unidades", v.unidades);
  s.textos("deploy_origenes", v.deploy_origenes);
  s.textos("deploy_destinos", v.deploy_destinos);
  s.textos("equipos", v.equipos);
}

void escribir(std::string& out, const SabroConfig& v) {
  Struct s(out, "SabroConfig");
  s.texto("theme_variant", v.theme_variant);
  s.texto("accent", v.accent);
  s.texto("lang", v.lang);
  s.booleano("timefmt_24h", v.timefmt_24h);
  s.booleano("confirmar_destructivas", v.confirmar_destructivas);
  s.mapa("modules", v.modules);
  s.booleano("dientes_outside", v.dientes_outside);
  s.booleano("sidebar_docked", v.sidebar_docked);
  s.entero("dervol_opacidad", v.dervol_opacidad);
  s.texto("wallpaper_provider", v.wallpaper_provider);
  s.entero("wallpaper_interval_hours", v.wallpaper_interval_hours);
  s.texto("wallpaper_kind", v.wallpaper_kind);
  s.texto("wallpaper_anim_path", v.wallpaper_anim_path);
  s.texto("wallpaper_procedural", v.wallpaper_procedural);
  escribir(s.campo("ai"), v.ai);
  escribir(s.campo("cuota"), v.cuota);
  escribir(s.campo("entrada"), v.entrada);
  escribir(s.campo("orvel"), v.orvel);
  escribir(s.campo("agente"), v.agente);
}

// The writer's Struct is destroyed when `escribir` returns, so the text is already closed when it
// is handed back. The overloads live in an unnamed namespace and are found only if declared above
// this template; a writer for a new type must go before it.
template <class T>
std::string texto(const T& v) {
  std::string out;
  escribir(out, v);
  return out;
}

}  // namespace

// These public overloads fix the set of types that can be printed; a new section needs one here
// and a stream operator below.
std::string texto_depuracion(const LlmSettings& v) { return texto(v); }
std::string texto_depuracion(const NamedLlm& v) { return texto(v); }
std::string texto_depuracion(const SemanticSettings& v) { return texto(v); }
std::string texto_depuracion(const VozSettings& v) { return texto(v); }
std::string texto_depuracion(const AiConfig& v) { return texto(v); }
std::string texto_depuracion(const CuotaSettings& v) { return texto(v); }
std::string texto_depuracion(const EntradaConfig& v) { return texto(v); }
std::string texto_depuracion(const OrvelSettings& v) { return texto(v); }
std::string texto_depuracion(const AgenteSettings& v) { return texto(v); }
std::string texto_depuracion(const SabroConfig& v) { return texto(v); }

// The form is built whole and inserted as one string, so a field width set on the stream applies
// to the entire text, not to its first piece.
std::ostream& operator<<(std::ostream& os, const LlmSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const NamedLlm& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const SemanticSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const VozSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const AiConfig& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const CuotaSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const EntradaConfig& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const OrvelSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const AgenteSettings& v) { return os << texto(v); }
std::ostream& operator<<(std::ostream& os, const SabroConfig& v) { return os << texto(v); }

}  // namespace sabro_config
