#pragma once
// pintra_ui::Adaptador<A> — an App seen as Aplicacion: owns the model slot (and the model
// kept across a suspend), the handle lent to init and update, and the memo registry of the
// main window; boxes the application's messages into Mensaje and mounts its views into
// ArbolDe trees. The only part of the runtime compiled per application. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pintra_compositor/anim.hpp"
#include "pintra_compositor/memo.hpp"
#include "pintra_compositor/montaje.hpp"
#include "pintra_ui/a11y/runtime_glue.hpp"
#include "pintra_ui/aplicacion.hpp"
#include "pintra_ui/app.hpp"
#include "pintra_ui/arbol_de.hpp"
#include "pintra_ui/redraw.hpp"
#include "pintra_ui/vigia.hpp"

namespace pintra_ui {

template <App A>
class Adaptador final : public Aplicacion {
 public:
  using Msg = typename A::Msg;
  using Model = typename A::Model;
  using Vista = pintra_compositor::View<Msg>;

  // `app` outlives the adapter.
  Adaptador(const A& app, Handle<Msg> handle) : app_(app), handle_(std::move(handle)) {}

  std::optional<Model>& modelo() { return model_; }
  const std::optional<Model>& guardado() const { return saved_; }
  const Handle<Msg>& handle() const { return handle_; }

  std::string titulo() const override { return std::string(app_.title()); }
  std::optional<std::pair<std::uint32_t, std::uint32_t>> tamano_minimo() const override {
    if constexpr (requires { app_.min_size(); }) {
      const auto [w, h] = app_.min_size();
      return std::pair<std::uint32_t, std::uint32_t>(w, h);
    } else {
      return std::nullopt;
    }
  }
  std::unique_ptr<a11y::Adapter> crear_a11y(const a11y::AdapterFactory& factory, const std::string& title,
                                            std::uint64_t window) override {
    return eventloop::create_a11y_adapter(factory, handle_, title, window);
  }

  bool tiene_modelo() const override { return model_.has_value(); }
  void reanudar() override {
    memos_ = {};
    if (saved_) {
      model_ = std::move(saved_);
      saved_.reset();
    } else {
      model_.emplace(eventloop::vigia::aplicar_init(app_, handle_));
    }
  }
  void suspender() override {
    if (model_) saved_ = std::move(model_);
    model_.reset();
  }
  void entregar(Mensaje m, std::source_location site) override {
    pintra_ui::entregar(app_, model_, std::move(m).template tomar<Msg>(), handle_, site);
  }
  std::optional<Mensaje> al_teclear(const pintra_entrada::KeyEvent& k) override {
    return caja(call_on_key(app_, modelo_o_detener(), k));
  }
  std::optional<Mensaje> al_soltar_archivo(std::filesystem::path p) override {
    return caja(call_on_file_drop(app_, modelo_o_detener(), std::move(p)));
  }

  Montaje montar(MarcoEstado& m, std::unique_ptr<Arbol> previo, float w, float h, pintra_base::Instant now,
                 MarcasPerf& mp) override {
    const Model& model = modelo_o_detener();
    auto view = vista(model, w, h, m.typesetter);
    const bool animando = pintra_compositor::anim::reconcile_size_anim(view, m.etapas.tamanos, now);
    overlay_ = vista_overlay(model);
    memos_pendientes_.clear();
    pintra_compositor::render::memo::take_memo_builders(view, memos_pendientes_);
    mp.marcar(1);
    mp.contar(1);
    // The previous tree object is reused with its storage.
    std::unique_ptr<ArbolDe<Msg>> arbol;
    std::optional<pintra_compositor::Mounted<Msg>> prev;
    if (previo) {
      arbol.reset(&ArbolDe<Msg>::de(*previo.release()));
      prev = std::move(arbol->m);
    } else {
      arbol = std::make_unique<ArbolDe<Msg>>();
    }
    auto [mounted, retained, mismo] = pintra_compositor::render::retenido::mount_incremental_reciclando(
        m.layout_tree, std::move(view), std::move(m.retained_layout), std::move(prev));
    m.retained_layout = std::move(retained);
    arbol->m = std::move(mounted);
    mp.marcar(2);
    mp.contar(2);
    return Montaje{std::move(arbol), animando, mismo};
  }
  void empalmar(Arbol& arbol, pintra_layout::ComputedLayout& layout, pintra_text::Typesetter& ts) override {
    if (memos_pendientes_.empty()) return;
    pintra_compositor::render::memo::splice_memos(ArbolDe<Msg>::de(arbol).m, layout, memos_pendientes_,
                                                  memos_pendientes_.size(), memos_, ts);
  }
  std::unique_ptr<Arbol> montar_overlay(pintra_layout::LayoutTree& tree) override {
    if (!overlay_) return nullptr;
    auto v = std::move(*overlay_);
    overlay_.reset();
    tree.clear();
    return std::make_unique<ArbolDe<Msg>>(pintra_compositor::render::montaje::mount(tree, std::move(v)));
  }
  std::pair<std::unique_ptr<Arbol>, std::unique_ptr<Arbol>> montar_para_hit(pintra_layout::LayoutTree& tree,
                                                                            pintra_layout::LayoutTree& tree_overlay,
                                                                            float w, float h,
                                                                            pintra_text::Typesetter& ts) override {
    const Model& model = modelo_o_detener();
    auto view = vista(model, w, h, ts);
    std::unique_ptr<Arbol> ov;
    if (auto vo = vista_overlay(model))
      ov = std::make_unique<ArbolDe<Msg>>(pintra_compositor::render::montaje::mount(tree_overlay, std::move(*vo)));
    std::unique_ptr<Arbol> principal =
        std::make_unique<ArbolDe<Msg>>(pintra_compositor::render::montaje::mount(tree, std::move(view)));
    return {std::move(principal), std::move(ov)};
  }
  std::unique_ptr<Arbol> montar_ventana(std::uint64_t key, pintra_layout::LayoutTree& tree) override {
    auto view = call_view_window(app_, modelo_o_detener(), key);
    tree.clear();
    return std::make_unique<ArbolDe<Msg>>(pintra_compositor::render::montaje::mount(tree, std::move(view)));
  }

 private:
  const Model& modelo_o_detener() const {
    if (!model_) detener("model");
    return *model_;
  }
  static std::optional<Mensaje> caja(std::optional<Msg> m) {
    if (!m) return std::nullopt;
    return Mensaje(std::move(*m));
  }
  // The view for a window of (w, h). A view without layout builders is built once; with one,
  // it is mounted and laid out at (w, h) in a scratch tree, built again, and each builder gets
  // the size its view was laid out at.
  Vista vista(const Model& model, float w, float h, pintra_text::Typesetter& ts) const {
    return pintra_compositor::layout_builder::build_expanded<Msg>([&] { return eventloop::vigia::aplicar_view(app_, model); },
                                                                  w, h, ts);
  }
  // The overlay view through the watchdog ("view_overlay()"); none when the application has
  // no overlay operation or its operation yields none.
  std::optional<Vista> vista_overlay(const Model& model) const {
    if constexpr (requires { app_.view_overlay(model); })
      return std::optional<Vista>(eventloop::vigia::aplicar_view_overlay(app_, model));
    else
      return std::nullopt;
  }

  const A& app_;
  Handle<Msg> handle_;
  std::optional<Model> model_;
  std::optional<Model> saved_;
  pintra_compositor::render::memo::MemoRegistry<Msg> memos_;
  std::vector<pintra_compositor::render::memo::MemoBuilder<Msg>> memos_pendientes_;
  std::optional<Vista> overlay_;
};

}  // namespace pintra_ui
