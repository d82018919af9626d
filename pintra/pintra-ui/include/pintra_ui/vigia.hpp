#pragma once
// pintra_ui::eventloop::vigia — the watchdog for slow application calls. The aplicar_*
// wrappers call the application (never changing what it returns), time the call with the
// process clock (pintra_base::process_clock) and, at or above a threshold, write one line
// through the warning writer: the first slow call of each kind, then only a new worst.
// The record (Vigia) and the first-view flag are per thread; in practice the UI thread's.
//
// Sections: record · line writers · wrappers

#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pintra_base/clock.hpp"
#include "pintra_ui/switches.hpp"

namespace pintra_ui::eventloop::vigia {

// ---- record -----------------------------------------------------------------------------

struct Peor {
  double peor = 0;          // worst milliseconds seen
  std::uint32_t cuenta = 0; // calls at or above the threshold
};

class Vigia {
 public:
  // The line for an update call of `ms` at site `kind`, if it is to be written.
  std::optional<std::string> registrar(const std::string& kind, double ms, double umbral);
  // The same for view kinds ("view()", "view_overlay()").
  std::optional<std::string> registrar_vista(const std::string& kind, double ms, double umbral);
  const std::unordered_map<std::string, Peor>& entradas() const { return por_tipo_; }

 private:
  // Counts the call; the entry when it is a first or new-worst call.
  std::optional<Peor> anotar(const std::string& kind, double ms, double umbral);
  std::unordered_map<std::string, Peor> por_tipo_;
};

// The calling thread's record (borrowed exclusively by one recording at a time).
Vigia& vigia_del_hilo();
// Reads and clears the calling thread's first-view flag (true until its first slow view).
bool tomar_primer_view();

// ---- line writers -------------------------------------------------------------------------

void avisar(const std::string& kind, double ms, double umbral);
void avisar_vista(const std::string& kind, double ms, double umbral);
void avisar_vista_primera(std::string_view kind, double ms);
void avisar_init(double ms);
// The part of `path` after the last "pintra-ui/", or the whole path.
std::string_view nombre_corto(std::string_view path);

// ---- wrappers -------------------------------------------------------------------------------

namespace detail {
inline double ms_desde(pintra_base::Instant t0) {
  return pintra_base::elapsed_ms(t0, pintra_base::process_clock().now());
}
}  // namespace detail

template <class App, class Handle>
auto aplicar_init(App& app, Handle& handle) {
  const pintra_base::Instant t0 = pintra_base::process_clock().now();
  auto model = app.init(handle);
  avisar_init(detail::ms_desde(t0));
  return model;
}

template <class App, class Model>
auto aplicar_view(const App& app, const Model& model) {
  const double umbral = umbral_view_ms();
  if (umbral <= 0) return app.view(model);
  const pintra_base::Instant t0 = pintra_base::process_clock().now();
  auto v = app.view(model);
  const double ms = detail::ms_desde(t0);
  if (ms >= umbral) {
    if (tomar_primer_view()) avisar_vista_primera("view()", ms);
    else avisar_vista("view()", ms, umbral);
  }
  return v;
}

template <class App, class Model>
auto aplicar_view_overlay(const App& app, const Model& model) {
  const double umbral = umbral_view_ms();
  if (umbral <= 0) return app.view_overlay(model);
  const pintra_base::Instant t0 = pintra_base::process_clock().now();
  auto v = app.view_overlay(model);
  const double ms = detail::ms_desde(t0);
  if (ms >= umbral) avisar_vista("view_overlay()", ms, umbral);
  return v;
}

// `site` is where the runtime delivers the message; it names the kind ("file:line").
template <class App, class Model, class Msg, class Handle>
Model aplicar_update(const App& app, Model model, Msg msg, Handle& handle,
                     std::source_location site = std::source_location::current()) {
  const double umbral = umbral_ms();
  if (umbral <= 0) return app.update(std::move(model), std::move(msg), handle);
  const pintra_base::Instant t0 = pintra_base::process_clock().now();
  Model out = app.update(std::move(model), std::move(msg), handle);
  const double ms = detail::ms_desde(t0);
  if (ms >= umbral) avisar(std::string(nombre_corto(site.file_name())) + ":" + std::to_string(site.line()), ms, umbral);
  return out;
}

}  // namespace pintra_ui::eventloop::vigia
