#pragma once
// The words the window shows, as pure functions of the model and a projection. Texts are
// Spanish and byte-exact. UI thread (reads the model).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ovido_app_pintra/modelo.hpp"

namespace ovido_app_pintra::textos {

using ovido_core::proyeccion::Proyeccion;

// The projection of the active project's focus under the model's lens.
Proyeccion proyeccion(const Modelo& m);
// "el proyecto", then the names from the quadrant down to the focus.
std::vector<std::string> miga(const Modelo& m);
// Exactly five footer texts.
std::vector<std::string> pie(const Modelo& m, const Proyeccion& p);
// Which rows of how many are on screen; none when all of them are.
std::optional<std::string> confesion(const Proyeccion& p);
// The page confession joined, in graph mode, with the co-change disclosure.
std::optional<std::string> confesion_del_lienzo(const Modelo& m, const Proyeccion& p);
// "{n} {unit}" for lens `lente` and row level `nivel`, or "sin dato".
std::string medida(std::uint8_t lente, std::uint8_t nivel, std::uint64_t n, bool sin_dato);
// No row of the page weighs anything (also when there are no rows).
bool sin_dato(const Proyeccion& p);
// Per row: the name followed by its cells, each bounded by acotar.
std::vector<std::vector<std::string>> celdas(const Proyeccion& p);
// The newest event (by list position) that touched (nivel, clave); null when none.
const ovido_core::evento::Evento* ultima_tanda_de(std::span<const ovido_core::evento::Evento> eventos,
                                                 std::uint8_t nivel, std::string_view clave);
// The event whose description the node shows as its newest (Nodo::ultima): of the events
// that touched the node, the latest in the list among those at the node's newest time
// (Nodo::ultima_ts), as ingestion chose it; null when none. It can differ from
// ultima_tanda_de when a later batch carries an older time (a change authored before
// its parent and merged after it). The detail panel names this batch and the batch cards
// highlight it. With an index of unique ordinals built from `eventos`, only the node's own
// batches are looked at; the answer is the same.
const ovido_core::evento::Evento* tanda_de_ultima(std::span<const ovido_core::evento::Evento> eventos,
                                                  const ovido_core::grafo::Nodo& nodo,
                                                  const proyecto::IndiceEventos* indice = nullptr);
// Every visible text of the window, in reading order.
std::vector<std::string> textos_visibles(const Modelo& m);
// "tanda" for exactly 1, else "tandas".
std::string_view palabra_tandas(std::uint64_t n);
// Longest text from outside (a batch's description or author, a path) a label is given.
// No label shows as much (the longest is a card's two lines), and a label's text is shaped
// whole on every layout: a description of megabytes froze the window for seconds a frame.
inline constexpr std::size_t kTopeTexto = 1024;
// `texto` when it has at most kTopeTexto bytes; else its longest prefix of at most that
// many bytes ending on a code point boundary, followed by "…". Pure, any thread.
std::string acotar(std::string_view texto);
// A name (file, folder, symbol, project) to be joined with other words, isolated as
// ovido_core::bidi::aislar does (the history's own notes isolate theirs the same way).
// Pure, any thread.
std::string aislar(std::string_view nombre);

}  // namespace ovido_app_pintra::textos
