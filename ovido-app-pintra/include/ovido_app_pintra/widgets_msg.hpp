/*
 * Keeps one list of chrome widget specializations as a macro, then expands it at once with
 * `extern`, so that including the header is enough to get the declarations. The macro stays
 * defined afterwards, which lets a source file that includes this header expand the same list
 * again as definitions. Both uses read the same text, so a widget added to or removed from the
 * list changes in both places together. Callers go on using the widget templates as usual; only
 * the place where their code is generated changes. A specialization left out of the list still
 * works, but is instantiated in each translation unit that uses it.
 */
#pragma once
// The chrome widgets (side panel, rail, toolbar, breadcrumb, segmented control, cards,
// badges, status segments, scroll containers, icons) for the viewer's message. They are
// instantiated once, in src/widgets.cpp (through widgets.hpp, which includes this); the
// extern declarations keep every other translation unit from instantiating them again.

#include <cstddef>
#include <functional>

#include "ovido_app_pintra/msg.hpp"
#include "pintra_icons/icon_view.hpp"
#include "pintra_widget_badge/badge.hpp"
#include "pintra_widget_breadcrumb/breadcrumb.hpp"
#include "pintra_widget_card/card.hpp"
#include "pintra_widget_dock_rail/dock_rail.hpp"
#include "pintra_widget_rag_sidebar/vista.hpp"
#include "pintra_widget_scroll/scroll.hpp"
#include "pintra_widget_segmented/segmented.hpp"
#include "pintra_widget_stat_card/stat_card.hpp"
#include "pintra_widget_status_bar/status_bar.hpp"
#include "pintra_widget_toolbar/toolbar.hpp"

// `EXT` is what stands before each `template` keyword. With `extern`, an entry becomes `extern
// template ...;`, a declaration; with an empty argument it becomes `template ...;`, the definition
// that emits the code. Every line but the last must end in a backslash, and a `//` comment inside
// would swallow all the entries after it, since the lines are joined before comments are removed.
// The breadcrumb and segmented entries fix the callable's type as
// `std::function<Msg(std::size_t)>`: a call that passes a bare lambda, and so deduces the lambda's
// own type, names another specialization and is instantiated where it is used.
#define OVIDO_WIDGETS_MSG(EXT)                                                                                       \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg> pintra_icons::icon_view<ovido_app_pintra::Msg>(         \
      pintra_icons::Icon, pintra_compositor::Color, float);                                                          \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_badge::dot_badge_view<ovido_app_pintra::Msg>(std::uint8_t);                                          \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_badge::count_badge_view<ovido_app_pintra::Msg>(std::uint32_t, std::uint8_t);                         \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_breadcrumb::breadcrumb_view<ovido_app_pintra::Msg, std::function<ovido_app_pintra::Msg(std::size_t)>>( \
      const std::vector<std::string>&, const pintra_widget_breadcrumb::BreadcrumbPalette&,                           \
      std::function<ovido_app_pintra::Msg(std::size_t)>&&);                                                         \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg> pintra_widget_card::card_view<ovido_app_pintra::Msg>(   \
      std::vector<pintra_compositor::View<ovido_app_pintra::Msg>>, const pintra_widget_card::CardSpec&,              \
      pintra_compositor::Color);                                                                                     \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_dock_rail::dock_rail_view_core_at<ovido_app_pintra::Msg>(                                            \
      const std::vector<pintra_widget_dock_rail::DockRailItem>&, float, std::uint8_t,                                \
      const pintra_widget_dock_rail::RailTheme&, pintra_widget_dock_rail::RailCallbacks<ovido_app_pintra::Msg>);     \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_dock_rail::dock_rail_view_side<ovido_app_pintra::Msg>(                                               \
      const std::vector<pintra_widget_dock_rail::DockRailItem>&, float, std::uint8_t,                                \
      const pintra_widget_dock_rail::RailTheme&,                                                                     \
      std::function<pintra_compositor::View<ovido_app_pintra::Msg>(std::uint64_t, float, pintra_compositor::Color)>, \
      std::function<std::optional<pintra_widget_dock_rail::RailBadge>(std::uint64_t)>,                               \
      std::function<ovido_app_pintra::Msg(std::uint64_t)>);                                                          \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_rag_sidebar::rag_sidebar_view<ovido_app_pintra::Msg>(                                                \
      const pintra_widget_rag_sidebar::RagSidebarState&, pintra_widget_rag_sidebar::RagPanelSpec<ovido_app_pintra::Msg>, \
      std::uint8_t, const pintra_widget_dock_rail::RailTheme&);                                                      \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_rag_sidebar::rag_multiselect_view<ovido_app_pintra::Msg>(                                            \
      const pintra_widget_rag_sidebar::RagSidebarState&, std::array<bool, 5>,                                        \
      std::shared_ptr<const std::function<ovido_app_pintra::Msg(pintra_widget_rag_sidebar::RagSidebarMsg)>>,         \
      const pintra_widget_dock_rail::RailTheme&);                                                                    \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg> pintra_widget_scroll::scroll_y<ovido_app_pintra::Msg>(  \
      float, float, float, pintra_compositor::View<ovido_app_pintra::Msg>, const pintra_widget_scroll::ScrollPalette&, \
      std::function<ovido_app_pintra::Msg(float)>);                                                                  \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_scroll::cuerpo_scrolleable<ovido_app_pintra::Msg>(                                                   \
      pintra_compositor::View<ovido_app_pintra::Msg>, float,                                                         \
      const pintra_widget_scroll::ScrollBinding<ovido_app_pintra::Msg>&,                                             \
      std::optional<pintra_widget_scroll::AltoVisible>, const pintra_widget_scroll::ScrollPalette&);                 \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg> pintra_widget_scroll::scroll_xy<ovido_app_pintra::Msg>( \
      float, float, float, float, float, float, pintra_compositor::View<ovido_app_pintra::Msg>,                      \
      std::shared_ptr<const std::function<ovido_app_pintra::Msg(float, float)>>,                                     \
      const pintra_widget_scroll::ScrollPalette&);                                                                   \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_segmented::segmented_view<ovido_app_pintra::Msg, std::function<ovido_app_pintra::Msg(std::size_t)>>( \
      const std::vector<std::string>&, std::size_t, std::function<ovido_app_pintra::Msg(std::size_t)>&&,             \
      const pintra_widget_segmented::SegmentedPalette&);                                                             \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_stat_card::stat_card_view<ovido_app_pintra::Msg>(                                                    \
      const std::string&, const std::string&, const std::string&, pintra_compositor::Color,                          \
      const std::vector<std::string>&, const pintra_widget_stat_card::StatCardPalette&);                             \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_status_bar::status_bar::segment_view<ovido_app_pintra::Msg>(                                         \
      pintra_widget_status_bar::StatusSegment<ovido_app_pintra::Msg>, const pintra_widget_status_bar::StatusBarPalette&); \
  EXT template pintra_compositor::View<ovido_app_pintra::Msg>                                                        \
  pintra_widget_toolbar::toolbar_view_ext<ovido_app_pintra::Msg>(                                                    \
      std::vector<pintra_widget_toolbar::ToolbarGroup<ovido_app_pintra::Msg>>, float,                                \
      const pintra_widget_toolbar::ToolbarPalette&, pintra_widget_toolbar::ToolbarOptions<ovido_app_pintra::Msg>);

// Must be expanded at global scope: an explicit instantiation has to stand in a namespace that
// encloses its template, and the entries span several widget namespaces, which is also why their
// names are fully qualified. No semicolon follows because the last entry brings its own. In a
// source file that also expands the list as definitions, this declaration has to come first, which
// including the header at the top ensures. The definitions must appear once in the whole program;
// a second expansion with an empty argument in another source file would break the one-definition
// rule.
OVIDO_WIDGETS_MSG(extern)
