// The frame cycle on the scripted GPU backend: acquisition failures (three messages, the
// rebuild at the 8th, the count reset by a success), occluded windows, fast path against
// full path, and a lost device skipping the frame.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pintra_hal/guion.hpp"
#include "pintra_ui/perf.hpp"
#include "pintra_ui/adaptador.hpp"
#include "pintra_ui/redraw.hpp"

namespace {

namespace guion = pintra_hal::gpu::guion;
using pintra_hal::gpu::SurfaceStatus;

struct RdMsg {};
struct RdApp {
  using Model = int;
  using Msg = RdMsg;
  // The counter sits behind a shared pointer so that the const `view` can bump it and every copy
  // of the app counts into the same integer that the tests read.
  std::shared_ptr<int> views = std::make_shared<int>(0);
  std::string title() const { return "redraw"; }
  Model init(pintra_ui::Handle<RdMsg>&) const { return 0; }
  Model update(Model m, RdMsg, pintra_ui::Handle<RdMsg>&) const { return m + 1; }
  // The tree ignores the model, so the only trace a call leaves is the counter: a frame that
  // raises it took the full path, and one that doesn't either reused the last frame or drew
  // nothing.
  pintra_compositor::View<RdMsg> view(const Model&) const {
    ++*views;
    using Vw = pintra_compositor::View<RdMsg>;
    return Vw{}.width(Vw::px(20)).height(Vw::px(10)).fill_color({1, 0, 0, 1});
  }
};

struct VentanaGuion : pintra_hal::Ventana {
  pintra_hal::gpu::SurfaceTarget objetivo() const override { return {nullptr, 0, 1}; }
  std::pair<std::uint32_t, std::uint32_t> tamano_interior() const override { return {64, 48}; }
};

// Drives the frame function directly, with no event loop. A redraw request is only counted, never
// acted on, so each test decides itself when the next frame runs.
struct BancoMarco {
  // Declared first, so the scripted backend is installed before `m` receives its GPU objects and,
  // as members are destroyed in reverse order, outlives them.
  guion::Instalado g;
  RdApp app;
  pintra_ui::Adaptador<RdApp> ad{app, pintra_ui::Handle<RdMsg>::detached()};
  pintra_ui::MarcoEstado m;
  int redraws = 0;
  BancoMarco() {
    ad.modelo() = 0;
    auto gr = pintra_ui::Grafico::crear(std::make_shared<VentanaGuion>());
    if (!gr) std::abort();
    m.grafico = std::move(*gr);
  }
  void frame() {
    pintra_ui::eventloop::redraw::handle_redraw::frame(ad, m, [this] { ++redraws; });
  }
  // Appends to the backend's queue of acquisition results, under its lock. Each acquisition takes
  // one from the front; with the queue empty, acquisition succeeds, which is why tests that script
  // nothing still draw.
  void answers(std::initializer_list<SurfaceStatus> s) {
    std::lock_guard l(g->mu);
    g->estados.insert(g->estados.end(), s);
  }
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// Frames 1 to 7 each raise the count and ask for a redraw, but only the first three print. The
// eighth marks the GPU as lost and puts the count back to zero.
TEST(FrameCycle, ThreeMessagesRedrawsUntilSevenAndTheRebuildAtEight) {
  BancoMarco b;
  b.answers({SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout,
             SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Timeout});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 7; ++i) b.frame();
  EXPECT_EQ(b.redraws, 7);
  EXPECT_FALSE(b.m.gpu_lost);
  EXPECT_EQ(b.m.acquire_failures, 7u);
  b.frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(count(err, "pintra-ui: acquire falló (Timeout), salteo el frame ("), 3u) << err;
  EXPECT_NE(err.find("(1/8)"), std::string::npos);
  EXPECT_NE(err.find("(3/8)"), std::string::npos);
  EXPECT_EQ(err.find("(4/8)"), std::string::npos);
  EXPECT_NE(err.find("pintra-ui: 8 acquire fallidos seguidos (último: Timeout) \xe2\x86\x92 rehago el stack GPU"),
            std::string::npos);
  EXPECT_EQ(b.redraws, 7);  // the rebuild asks for the next frame, not the failure
  EXPECT_TRUE(b.m.gpu_lost);
  EXPECT_EQ(b.m.acquire_failures, 0u);
  // Acquisition comes before the view is built, so eight failed frames never call the app.
  EXPECT_EQ(*b.app.views, 0);
}

// The count goes 1, 2, 0, 1. That gives three messages, (1/8), (2/8) and (1/8) again, so the
// second "(1/8)" is the proof of the reset.
TEST(FrameCycle, ASuccessResetsTheFailureCount) {
  BancoMarco b;
  b.answers({SurfaceStatus::Timeout, SurfaceStatus::Timeout, SurfaceStatus::Good, SurfaceStatus::Timeout});
  testing::internal::CaptureStderr();
  b.frame();
  b.frame();
  b.frame();
  EXPECT_EQ(b.m.acquire_failures, 0u);
  pintra_ui::invalidar_render(b.m);  // else the fast path would retry the failure on the full path
  b.frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.m.acquire_failures, 1u);
  EXPECT_EQ(count(err, "(1/8)"), 2u) << err;
  EXPECT_EQ(count(err, "acquire falló (Timeout)"), 3u);
}

TEST(FrameCycle, OccludedCountsSilentlyAndAsksForNoRedraw) {
  BancoMarco b;
  b.answers({SurfaceStatus::Occluded, SurfaceStatus::Occluded});
  // The counter is global to the process and other tests may have raised it, so only the
  // difference is checked.
  const auto antes = pintra_ui::eventloop::perf::OCLUIDOS.load();
  testing::internal::CaptureStderr();
  b.frame();
  b.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(pintra_ui::eventloop::perf::OCLUIDOS.load() - antes, 2u);
  EXPECT_EQ(b.redraws, 0);
  EXPECT_EQ(b.m.acquire_failures, 0u);
  EXPECT_FALSE(b.m.render_cache.has_value());
}

// Five frames run here: full, fast, fast, full after the invalidation, and full again because of
// the long press. That makes three views and three complete frames, while the two fast ones show
// up only in `RETENIDOS`.
TEST(FrameCycle, UnchangedFramesTakeTheFastPathUntilAMessageInvalidates) {
  BancoMarco b;
  const auto antes = pintra_ui::eventloop::perf::RETENIDOS.load();
  b.frame();
  ASSERT_EQ(*b.app.views, 1);
  ASSERT_TRUE(b.m.render_cache && b.m.retained_frame);
  EXPECT_EQ(b.m.retained_frame->width, 64u);
  EXPECT_TRUE(b.m.last_fingerprint.present);
  b.frame();
  b.frame();
  EXPECT_EQ(*b.app.views, 1);
  EXPECT_EQ(pintra_ui::eventloop::perf::RETENIDOS.load() - antes, 2u);
  // The full frame left a fingerprint and the fast ones cleared it, so its presence tells which
  // path ran last.
  EXPECT_FALSE(b.m.last_fingerprint.present);
  // A delivered message invalidates: the next frame runs the full path and recycles the tree.
  pintra_ui::invalidar_render(b.m);
  // Invalidation keeps the mounted tree aside instead of dropping it; the next full frame takes
  // it, which leaves the pointer null again.
  EXPECT_TRUE(b.m.recycled_mounted != nullptr);
  b.frame();
  EXPECT_EQ(*b.app.views, 2);
  EXPECT_FALSE(b.m.recycled_mounted != nullptr);
  // An armed long press keeps the frame on the full path.
  b.m.long_press_armado = true;
  b.frame();
  EXPECT_EQ(*b.app.views, 3);
  EXPECT_EQ(b.m.frames_completos, 3u);
}

// The fast path uses up the one scripted Timeout. The full path then acquires again within the
// same frame and succeeds, so nothing is printed and both the view and the complete-frame count
// reach 2.
TEST(FrameCycle, AFailingFastPathAcquisitionFallsBackToTheFullPath) {
  BancoMarco b;
  b.frame();
  b.answers({SurfaceStatus::Timeout});
  testing::internal::CaptureStderr();
  b.frame();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*b.app.views, 2);
  EXPECT_EQ(b.m.frames_completos, 2u);
}

TEST(FrameCycle, ALostDeviceSkipsAcquisitionAndTheRebuildRestoresFrames) {
  BancoMarco b;
  b.m.gpu_lost = true;
  // Drops the calls recorded while the bench was being set up, so the search below sees only this
  // frame's.
  b.g->limpiar_registro();
  b.frame();
  EXPECT_EQ(*b.app.views, 0);
  for (const auto& l : b.g->llamadas_copia()) EXPECT_EQ(l.rfind("acquire", 0), std::string::npos) << l;
  ASSERT_TRUE(b.m.grafico->rehacer().has_value());
  // `rehacer` is called on the graphics stack alone, which doesn't hold this flag; left set, it
  // would make the next frame skip acquisition again.
  b.m.gpu_lost = false;
  b.frame();
  EXPECT_EQ(*b.app.views, 1);
}

}  // namespace
