// Composing through xkbcommon's compose tables (the same files X input methods read).
#include "pintra_entrada/x11_componer.hpp"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <string>

namespace pintra_entrada::x11 {

namespace {

// The locale whose compose table applies, as setlocale would pick its character type.
const char* locale_del_entorno() {
  // An empty variable counts as unset: with LC_ALL="" and LANG="es_ES.UTF-8" the loop goes on and
  // returns the latter.
  for (const char* v : {"LC_ALL", "LC_CTYPE", "LANG"})
    if (const char* s = std::getenv(v); s && *s) return s;
  return "C";
}

// Takes the locale by value and makes its own context, because `preparar` runs it on another
// thread. Null when the context or the table can't be made.
xkb_compose_table* leer_tabla(std::string locale) {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES);
  if (!ctx) return nullptr;
  xkb_compose_table* t = xkb_compose_table_new_from_locale(ctx, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
  xkb_context_unref(ctx);  // the table keeps its own reference
  return t;
}

}  // namespace

Componedor::Componedor() = default;

Componedor Componedor::de_texto(std::string_view tabla, const char* locale) {
  Componedor c;
  // Marked loaded, so that `tabla_lista` never replaces this table with the environment's.
  c.cargado_ = true;
  if (xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES)) {
    c.tabla_ = xkb_compose_table_new_from_buffer(ctx, tabla.data(), tabla.size(), locale, XKB_COMPOSE_FORMAT_TEXT_V1,
                                                 XKB_COMPOSE_COMPILE_NO_FLAGS);
    xkb_context_unref(ctx);
  }
  if (c.tabla_) c.estado_ = xkb_compose_state_new(c.tabla_, XKB_COMPOSE_STATE_NO_FLAGS);
  return c;
}

Componedor::Componedor(Componedor&& o) noexcept
    : cargando_(std::move(o.cargando_)), cargado_(o.cargado_), tabla_(o.tabla_), estado_(o.estado_) {
  o.tabla_ = nullptr;
  o.estado_ = nullptr;
  // With null pointers and this mark, the moved-from object frees nothing and loads nothing again.
  o.cargado_ = true;
}

Componedor::~Componedor() {
  // A load nobody collected is waited for here, or its table would leak. After `tabla_lista` the
  // future is no longer valid, so `tabla_` isn't overwritten.
  if (cargando_.valid()) tabla_ = cargando_.get();
  if (estado_) xkb_compose_state_unref(estado_);
  if (tabla_) xkb_compose_table_unref(tabla_);
}

void Componedor::preparar() {
  if (cargado_ || cargando_.valid()) return;
  cargando_ = std::async(std::launch::async, leer_tabla, std::string(locale_del_entorno()));
}

void Componedor::tabla_lista() {
  if (cargado_) return;
  // Set before the outcome is known: a failed load is not retried at each key.
  cargado_ = true;
  // Blocks while the worker is still reading; if `preparar` never ran, the table is read on this
  // thread.
  tabla_ = cargando_.valid() ? cargando_.get() : leer_tabla(locale_del_entorno());
  if (tabla_) estado_ = xkb_compose_state_new(tabla_, XKB_COMPOSE_STATE_NO_FLAGS);
}

Componedor::Resultado Componedor::pulsar(std::uint32_t keysym) {
  tabla_lista();
  if (!estado_) return {};
  // Modifier keysyms are ignored, so Shift between a dead key and its letter leaves the sequence
  // in progress.
  if (xkb_compose_state_feed(estado_, keysym) == XKB_COMPOSE_FEED_IGNORED) return {};
  switch (xkb_compose_state_get_status(estado_)) {
    case XKB_COMPOSE_NOTHING:
      return {};
    case XKB_COMPOSE_COMPOSING:
      return {Paso::Componiendo, {}};
    case XKB_COMPOSE_COMPOSED: {
      Resultado r{Paso::Compuesto, {}};
      const int n = xkb_compose_state_get_utf8(estado_, nullptr, 0);
      if (n > 0) {
        // The length excludes the final NUL, which is written all the same: "é" gives n = 2, a
        // buffer of 3, then 2 again.
        r.texto.resize(static_cast<std::size_t>(n) + 1);
        xkb_compose_state_get_utf8(estado_, r.texto.data(), r.texto.size());
        r.texto.resize(static_cast<std::size_t>(n));
      } else if (const xkb_keysym_t s = xkb_compose_state_get_one_sym(estado_); s != XKB_KEY_NoSymbol) {
        char buf[8];
        // Here the count includes the NUL: "é" gives m = 3 and keeps 2 bytes.
        if (const int m = xkb_keysym_to_utf8(s, buf, sizeof buf); m > 1) r.texto.assign(buf, static_cast<std::size_t>(m - 1));
      }
      xkb_compose_state_reset(estado_);
      return r;
    }
    case XKB_COMPOSE_CANCELLED:
      xkb_compose_state_reset(estado_);
      return {Paso::Cancelado, {}};
  }
  return {};
}

void Componedor::cancelar() {
  if (estado_) xkb_compose_state_reset(estado_);
}

}  // namespace pintra_entrada::x11
