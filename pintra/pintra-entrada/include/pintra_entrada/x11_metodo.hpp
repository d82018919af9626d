#pragma once
// Input methods for the X11 shell: the XIM server that XMODIFIERS names ("@im=NAME"), with
// root-window pre-edit and status (the server draws the composition in windows of its own;
// the shell's key events carry no composition). The server may start after the shell, stop
// and start again: the shell follows it. With no method named, nothing here touches Xlib.
// One per shell, used from the shell's thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pintra_entrada/teclas.hpp"

struct _XDisplay;
struct _XIM;
struct _XIC;
union _XEvent;

namespace pintra_entrada::x11 {

// The input method an XMODIFIERS value names: the value of its "@im=" modifier; none when
// it names none (absent, empty, or "none").
std::optional<std::string> metodo_de_modificadores(std::string_view xmodifiers);

// The key events that deliver text a method committed on its own (no key of the keyboard
// goes with it): a press typing `texto` and its release, as one character key, so nothing
// is left held. Without text (or with text holding control characters) the key of `keysym`
// as a named or character key with its text; nothing when neither gives a key.
std::vector<ShellKeyEvent> teclas_de_confirmacion(std::string_view texto, std::uint32_t keysym);

class MetodoX11 {
 public:
  // What a method committed: text, a keysym, or both (either may be missing).
  struct Confirmacion {
    std::string texto;
    std::uint32_t keysym = 0;
  };

  // `mascara` is the event mask of the shell's windows (the method's own events are added to
  // it). Reads XMODIFIERS; talks to no server yet.
  MetodoX11(_XDisplay* d, long mascara);
  ~MetodoX11();  // closes the contexts and the method (the display must still be open)
  MetodoX11(const MetodoX11&) = delete;
  MetodoX11& operator=(const MetodoX11&) = delete;

  // Whether a method is named: every event must then pass through `filtrar` first.
  bool pedido() const { return nombre_.has_value(); }
  // Whether a server is connected now.
  bool abierto() const { return im_ != nullptr; }
  // Call at every idle wait (never before the first frame: talking to the server waits for
  // its answers). The first call opens the method when its server runs, and asks to be told
  // when it starts (or starts again) otherwise; later ones give the windows created since a
  // context of their own.
  void preparar();

  void ventana_creada(unsigned long win);
  void ventana_destruida(unsigned long win);
  void foco(unsigned long win, bool dentro);

  // Gives the event to the method (its protocol's own traffic, keys it takes); true when the
  // method took it and the shell must ignore it.
  bool filtrar(_XEvent& ev);
  // The text committed by a key press of keycode 0 that `filtrar` let through: the method's
  // way to deliver what it composed. None when the window has no context.
  std::optional<Confirmacion> confirmado(_XEvent& ev);

 private:
  struct Contexto {
    _XIC* ic = nullptr;
    bool intentado = false;  // created, or refused by the server (not asked again)
    bool enfocada = false;
  };
  static void al_instanciar(_XDisplay*, char* yo, char*);
  static void al_destruir(_XIM*, char* yo, char*);
  void abrir();
  void crear_contexto(unsigned long win, Contexto& c);
  void escuchar(bool si);
  void seguir();  // opens or forgets after the callbacks above

  _XDisplay* d_;
  long mascara_;
  std::optional<std::string> nombre_;
  bool preparado_ = false;
  bool escuchando_ = false;      // the start callback is registered
  bool instanciable_ = false;    // a server started: open at the next chance
  bool destruido_ = false;       // the server went away: its method and contexts are gone
  _XIM* im_ = nullptr;
  std::map<unsigned long, Contexto> ventanas_;
};

}  // namespace pintra_entrada::x11
