#pragma once
// Composing for the X11 shell: dead keys and compose sequences (dead_acute then a gives
// "á") through a compose table of the user's locale. One per shell, used from the shell's
// thread; the table may be read on a thread of its own (see `preparar`).

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>

struct xkb_compose_table;
struct xkb_compose_state;

namespace pintra_entrada::x11 {

class Componedor {
 public:
  // What a key press did to the sequence under way.
  enum class Paso {
    Pasa,         // no sequence: the key types its own text
    Componiendo,  // the key started or continued a sequence: no text yet
    Compuesto,    // the key ended a sequence: `texto` is what it typed
    Cancelado,    // the key broke a sequence: it types nothing, and the sequence is gone
  };
  struct Resultado {
    Paso paso = Paso::Pasa;
    std::string texto;  // when Compuesto (may be empty for a sequence that gives no text)
  };

  // Reads the compose table of the locale in LC_ALL, LC_CTYPE or LANG (else "C") when first
  // needed; without one, every key passes.
  Componedor();
  // A table from compose-file text (for tests; `locale` names its character set).
  static Componedor de_texto(std::string_view tabla, const char* locale);
  ~Componedor();
  Componedor(Componedor&&) noexcept;
  Componedor& operator=(Componedor&&) = delete;

  // Starts reading the locale's table on a thread of its own (some tens of milliseconds),
  // so the first key does not wait for it; a no-op once started.
  void preparar();
  // A key press whose keysym (shift and level already applied) is `keysym`. Modifier keys
  // pass and leave the sequence as it was.
  Resultado pulsar(std::uint32_t keysym);
  // Drops any sequence under way (focus lost).
  void cancelar();

 private:
  void tabla_lista();
  std::future<xkb_compose_table*> cargando_;
  bool cargado_ = false;
  xkb_compose_table* tabla_ = nullptr;
  xkb_compose_state* estado_ = nullptr;
};

}  // namespace pintra_entrada::x11
