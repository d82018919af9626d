/*
 * Gives code that draws the data widgets their full templates with the message type already fixed,
 * and leaves the compiled bodies for the linker to find. Each declaration spells out a
 * specialization's whole parameter list, so a changed widget signature stops matching here and
 * breaks the build instead of drifting unnoticed. A line added here needs an explicit
 * instantiation definition in one source file; without it, code that uses the template compiles
 * but may fail to link. Including this also brings in the chrome widgets' declarations.
 */
#pragma once
// The data widgets (tree view, list view, detail table, node graph) for the viewer's
// message. Their templates are instantiated once, in src/widgets.cpp; the declarations
// below keep every other translation unit from instantiating them again.

#include "ovido_app_pintra/msg.hpp"
#include "ovido_app_pintra/widgets_msg.hpp"
#include "pintra_widget_detail_table/detail_table.hpp"
#include "pintra_widget_list/list.hpp"
#include "pintra_widget_nodegraph/nodegraph.hpp"
#include "pintra_widget_tree/tree.hpp"

namespace pintra_widget_tree {
// For a class, `extern template` holds back the code of its non-inline members only. The struct's
// layout is still instantiated wherever it is needed, so a complete `Msg` has to be visible by
// then.
extern template struct TreeRow<ovido_app_pintra::Msg>;
extern template View<ovido_app_pintra::Msg> tree_row_view_ancho<ovido_app_pintra::Msg>(
    TreeRow<ovido_app_pintra::Msg>, float, float, bool, const TreePalette&, bool, float);
extern template View<ovido_app_pintra::Msg> tree_view_2d<ovido_app_pintra::Msg>(TreeSpec<ovido_app_pintra::Msg>,
                                                                                TreeScroll<ovido_app_pintra::Msg>);
extern template float ancho_de_filas<ovido_app_pintra::Msg>(std::span<const TreeRow<ovido_app_pintra::Msg>>, float, bool);
}  // namespace pintra_widget_tree

namespace pintra_widget_list {
extern template View<ovido_app_pintra::Msg> row_view<ovido_app_pintra::Msg>(ListRow<ovido_app_pintra::Msg>, float,
                                                                            const ListPalette&);
// Default arguments are not part of a signature, so every parameter is listed here, the trailing
// optionals included, even where callers may leave some out.
extern template View<ovido_app_pintra::Msg> list_view_ext<ovido_app_pintra::Msg>(
    ListSpec<ovido_app_pintra::Msg>, const std::optional<pintra_widget_scroll::ScrollBinding<ovido_app_pintra::Msg>>&,
    std::optional<pintra_widget_scroll::AltoVisible>);
}  // namespace pintra_widget_list

namespace pintra_widget_detail_table {
extern template View<ovido_app_pintra::Msg> col_cell<ovido_app_pintra::Msg>(ColumnWidth, View<ovido_app_pintra::Msg>);
extern template View<ovido_app_pintra::Msg> handle_resize<ovido_app_pintra::Msg>(std::uint64_t,
                                                                                 OnResize<ovido_app_pintra::Msg>,
                                                                                 const DetailTablePalette&);
extern template View<ovido_app_pintra::Msg> detail_table_view_con<ovido_app_pintra::Msg>(
    DetailTableSpec<ovido_app_pintra::Msg>, const RowWrapper<ovido_app_pintra::Msg>&, OnResize<ovido_app_pintra::Msg>,
    const std::optional<pintra_widget_scroll::ScrollBinding<ovido_app_pintra::Msg>>&,
    std::optional<pintra_widget_scroll::AltoVisible>);
}  // namespace pintra_widget_detail_table

namespace pintra_widget_nodegraph {
// The integer widths belong to the signature: if the widget changed its `std::uint8_t` to
// `std::uint32_t`, this line would match no template and compilation would stop here.
extern template View<ovido_app_pintra::Msg> pin_view<ovido_app_pintra::Msg>(std::uint32_t, std::uint16_t, std::uint8_t,
                                                                            std::string, const NodegraphPalette&,
                                                                            const NodegraphMetrics&,
                                                                            OnConnect<ovido_app_pintra::Msg>);
extern template View<ovido_app_pintra::Msg> node_view<ovido_app_pintra::Msg>(
    NodeSpec, const NodegraphMetrics&, float, const NodegraphPalette&, const std::optional<NodeColors>&, bool,
    std::optional<ovido_app_pintra::Msg>, std::optional<ovido_app_pintra::Msg>, OnNodeMove<ovido_app_pintra::Msg>,
    OnConnect<ovido_app_pintra::Msg>);
extern template View<ovido_app_pintra::Msg> nodegraph_view_spec<ovido_app_pintra::Msg>(
    NodegraphSpec<ovido_app_pintra::Msg>);
}  // namespace pintra_widget_nodegraph
