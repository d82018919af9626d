#pragma once
// pintra_ui::Aplicacion — the application as the runtime's core sees it: its model slot, its
// update and key and file-drop translations with messages boxed in Mensaje, and its views
// mounted into erased trees (Arbol). Runtime<A> implements it for an App (adaptador.hpp);
// tests may script their own. UI thread only.
//
// Every call that needs the model stops the program with "model" when the slot is empty.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "pintra_base/clock.hpp"
#include "pintra_ui/a11y/adapter.hpp"
#include "pintra_ui/arbol.hpp"
#include "pintra_ui/mensaje.hpp"

namespace pintra_entrada {
struct KeyEvent;
}
namespace pintra_layout {
class LayoutTree;
}
namespace pintra_text {
class Typesetter;
}

namespace pintra_ui {

struct MarcoEstado;
struct MarcasPerf;

// The main tree of a frame, as mounted.
struct Montaje {
  std::unique_ptr<Arbol> arbol;
  bool animando = false;  // a size transition runs
  bool mismo_arbol = false;  // the tree kept its shape: its layout nodes were reused
};

class Aplicacion {
 public:
  virtual ~Aplicacion() = default;

  // -- window
  virtual std::string titulo() const = 0;
  // The smallest (width, height) of the main window; none without a limit.
  virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> tamano_minimo() const = 0;
  // The main window's accessibility adapter from `factory` (null without one or without a
  // loop to post to).
  virtual std::unique_ptr<a11y::Adapter> crear_a11y(const a11y::AdapterFactory& factory, const std::string& title,
                                                    std::uint64_t window) = 0;

  // -- model
  virtual bool tiene_modelo() const = 0;
  // A new main window: the saved model comes back, else init runs (under the watchdog);
  // state kept per window (memoised subtrees) starts afresh.
  virtual void reanudar() = 0;
  // The main window goes: the model is kept for the next reanudar.
  virtual void suspender() = 0;
  // update with the message (under the watchdog, `site` naming the caller).
  virtual void entregar(Mensaje m, std::source_location site) = 0;
  virtual std::optional<Mensaje> al_teclear(const pintra_entrada::KeyEvent& k) = 0;
  virtual std::optional<Mensaje> al_soltar_archivo(std::filesystem::path p) = 0;

  // -- views
  // The frame's main tree at w x h: the view with its layout builders expanded, its size
  // transitions reconciled against `m`'s registry, its memo builders kept for `empalmar`,
  // the overlay view built and kept for `montar_overlay`; mounted into `m`'s layout tree
  // reusing the retained layout and `previo`'s storage. Marks 1 (view built) and 2
  // (mounted) of `mp` are taken here.
  virtual Montaje montar(MarcoEstado& m, std::unique_ptr<Arbol> previo, float w, float h, pintra_base::Instant now,
                         MarcasPerf& mp) = 0;
  // Splices the memoised subtrees kept by the last `montar` into its laid-out tree.
  virtual void empalmar(Arbol& arbol, pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& ts) = 0;
  // The overlay view kept by the last `montar`, mounted afresh into `tree` (cleared
  // first); null when there is none.
  virtual std::unique_ptr<Arbol> montar_overlay(pintra_layout::LayoutTree& tree) = 0;
  // For a hit test without a frame: the view at w x h and the overlay view (null when
  // none), built now and mounted afresh into the two trees.
  virtual std::pair<std::unique_ptr<Arbol>, std::unique_ptr<Arbol>> montar_para_hit(
      pintra_layout::LayoutTree& tree, pintra_layout::LayoutTree& tree_overlay, float w, float h,
      pintra_text::Typesetter& ts) = 0;
  // The view of secondary window `key`, mounted afresh into `tree` (cleared first).
  virtual std::unique_ptr<Arbol> montar_ventana(std::uint64_t key, pintra_layout::LayoutTree& tree) = 0;
};

}  // namespace pintra_ui
