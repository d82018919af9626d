// Input methods (XIM) for the X11 shell: the named server opened and followed through its
// start and stop, a context a window, and the text it commits.
#include "pintra_entrada/x11_metodo.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "pintra_entrada/x11_teclas.hpp"

namespace pintra_entrada::x11 {

std::optional<std::string> metodo_de_modificadores(std::string_view m) {
  // "@im=NAME@other=value": the first "@im=" modifier, up to the next '@'.
  constexpr std::string_view kIm = "@im=";
  const auto i = m.find(kIm);
  if (i == std::string_view::npos) return std::nullopt;
  auto nombre = m.substr(i + kIm.size());
  nombre = nombre.substr(0, nombre.find('@'));
  if (nombre.empty() || nombre == "none") return std::nullopt;
  return std::string(nombre);
}

std::vector<ShellKeyEvent> teclas_de_confirmacion(std::string_view texto, std::uint32_t keysym) {
  const bool control = std::any_of(texto.begin(), texto.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
  std::vector<ShellKeyEvent> out;
  if (!texto.empty() && !control) {
    const auto k = ShellKey::caracter(std::string(texto));
    out.push_back({k, std::string(texto), true, false});
    out.push_back({k, std::nullopt, false, false});
    return out;
  }
  if (keysym == 0) return out;
  const ShellKey k = tecla_de_keysym(keysym);
  out.push_back({k, texto_de_keysym(keysym, false), true, false});
  out.push_back({k, std::nullopt, false, false});
  return out;
}

namespace {

// Xlib opens a method for the locale of LC_CTYPE, and a server only serves the locales it
// lists: a program left in "C" would be refused by all of them. The environment's locale
// stands in while Xlib reads it (Xlib keeps what it read with the method it opened).
class LocaleDelEntorno {
 public:
  LocaleDelEntorno() {
    const char* ahora = std::setlocale(LC_CTYPE, nullptr);
    if (!ahora || (std::strcmp(ahora, "C") != 0 && std::strcmp(ahora, "POSIX") != 0)) return;
    previo_ = ahora;
    if (!std::setlocale(LC_CTYPE, "")) previo_.reset();  // unchanged
  }
  ~LocaleDelEntorno() {
    if (previo_) std::setlocale(LC_CTYPE, previo_->c_str());
  }
  LocaleDelEntorno(const LocaleDelEntorno&) = delete;
  LocaleDelEntorno& operator=(const LocaleDelEntorno&) = delete;

 private:
  std::optional<std::string> previo_;
};

constexpr long kEstilo = XIMPreeditNothing | XIMStatusNothing;

}  // namespace

MetodoX11::MetodoX11(_XDisplay* d, long mascara) : d_(d), mascara_(mascara) {
  if (const char* m = std::getenv("XMODIFIERS")) nombre_ = metodo_de_modificadores(m);
}

MetodoX11::~MetodoX11() {
  if (im_ && !destruido_) {
    for (auto& [w, c] : ventanas_)
      if (c.ic) XDestroyIC(c.ic);
    XCloseIM(im_);
  }
  escuchar(false);
}

void MetodoX11::preparar() {
  if (!nombre_) return;
  if (destruido_ || instanciable_) seguir();
  if (!preparado_) {
    preparado_ = true;
    escuchar(true);
    abrir();
    return;
  }
  if (!im_) return;
  for (auto& [w, c] : ventanas_)
    if (!c.intentado) crear_contexto(w, c);
}

// The start of a server is told through the root's list of servers, which Xlib watches
// (through `filtrar`) while a callback is registered.
void MetodoX11::escuchar(bool si) {
  if (si == escuchando_) return;
  LocaleDelEntorno locale;
  XSetLocaleModifiers("");
  if (si)
    escuchando_ = XRegisterIMInstantiateCallback(d_, nullptr, nullptr, nullptr, &al_instanciar,
                                                 reinterpret_cast<XPointer>(this)) != 0;
  else {
    XUnregisterIMInstantiateCallback(d_, nullptr, nullptr, nullptr, &al_instanciar, reinterpret_cast<XPointer>(this));
    escuchando_ = false;
  }
}

void MetodoX11::al_instanciar(_XDisplay*, char* yo, char*) {
  // Inside Xlib's filter: opened once the filter returned.
  reinterpret_cast<MetodoX11*>(yo)->instanciable_ = true;
}

void MetodoX11::al_destruir(_XIM*, char* yo, char*) {
  // Xlib has dropped the method and its contexts: they are neither used nor closed again.
  reinterpret_cast<MetodoX11*>(yo)->destruido_ = true;
}

void MetodoX11::abrir() {
  instanciable_ = false;
  if (im_ || !nombre_) return;
  // Only the named server, running now: without one Xlib would open its own compose method,
  // which the shell does itself.
  const std::string seleccion = "@server=" + *nombre_;
  const Atom a = XInternAtom(d_, seleccion.c_str(), True);
  if (a == None || XGetSelectionOwner(d_, a) == None) return;
  XIM im = nullptr;
  {
    LocaleDelEntorno locale;
    XSetLocaleModifiers("");
    im = XOpenIM(d_, nullptr, nullptr, nullptr);
  }
  if (!im) return;
  XIMStyles* estilos = nullptr;
  bool sirve = false;
  if (!XGetIMValues(im, XNQueryInputStyle, &estilos, nullptr) && estilos)
    for (unsigned i = 0; i < estilos->count_styles; ++i) sirve = sirve || estilos->supported_styles[i] == kEstilo;
  if (estilos) XFree(estilos);
  if (!sirve) {
    XCloseIM(im);
    return;
  }
  XIMCallback destruir{reinterpret_cast<XPointer>(this), &al_destruir};
  XSetIMValues(im, XNDestroyCallback, &destruir, nullptr);
  im_ = im;
  escuchar(false);
  for (auto& [w, c] : ventanas_) crear_contexto(w, c);
}

void MetodoX11::crear_contexto(unsigned long win, Contexto& c) {
  c.intentado = true;
  c.ic = XCreateIC(im_, XNInputStyle, kEstilo, XNClientWindow, static_cast<Window>(win), XNFocusWindow,
                   static_cast<Window>(win), nullptr);
  if (!c.ic) return;
  long filtro = 0;
  if (!XGetICValues(c.ic, XNFilterEvents, &filtro, nullptr) && (filtro & ~mascara_))
    XSelectInput(d_, static_cast<Window>(win), mascara_ | filtro);
  if (c.enfocada) XSetICFocus(c.ic);
}

void MetodoX11::seguir() {
  if (destruido_) {
    destruido_ = false;
    im_ = nullptr;  // freed by Xlib, as far as it frees it: closing it now would crash
    for (auto& [w, c] : ventanas_) c = Contexto{nullptr, false, c.enfocada};
    escuchar(true);
  }
  if (instanciable_) abrir();
}

void MetodoX11::ventana_creada(unsigned long win) {
  if (nombre_) ventanas_[win];  // its context at the next idle wait: creating one waits for the server
}

void MetodoX11::ventana_destruida(unsigned long win) {
  auto it = ventanas_.find(win);
  if (it == ventanas_.end()) return;
  if (it->second.ic && !destruido_) XDestroyIC(it->second.ic);  // (a lost server's are gone)
  ventanas_.erase(it);
}

void MetodoX11::foco(unsigned long win, bool dentro) {
  auto it = ventanas_.find(win);
  if (it == ventanas_.end()) return;
  it->second.enfocada = dentro;
  if (!it->second.ic || destruido_) return;
  if (dentro) XSetICFocus(it->second.ic);
  else XUnsetICFocus(it->second.ic);
}

bool MetodoX11::filtrar(XEvent& ev) {
  if (!nombre_) return false;
  const bool tomado = XFilterEvent(&ev, None) != 0;
  if (destruido_ || instanciable_) seguir();
  return tomado;
}

std::optional<MetodoX11::Confirmacion> MetodoX11::confirmado(XEvent& ev) {
  auto it = ventanas_.find(ev.xkey.window);
  if (it == ventanas_.end() || !it->second.ic || destruido_) return std::nullopt;
  std::string texto(64, '\0');
  KeySym keysym = NoSymbol;
  Status estado = 0;
  int n = Xutf8LookupString(it->second.ic, &ev.xkey, texto.data(), static_cast<int>(texto.size()), &keysym, &estado);
  if (estado == XBufferOverflow) {  // the text stays until read whole
    texto.resize(static_cast<std::size_t>(n));
    n = Xutf8LookupString(it->second.ic, &ev.xkey, texto.data(), n, &keysym, &estado);
  }
  Confirmacion c;
  if (estado == XLookupChars || estado == XLookupBoth) c.texto.assign(texto.data(), static_cast<std::size_t>(n));
  if (estado == XLookupKeySym || estado == XLookupBoth) c.keysym = static_cast<std::uint32_t>(keysym);
  return c;
}

}  // namespace pintra_entrada::x11
