#include "ovido_corla/adelanto.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ovido_corla {

using corla_core::parse::Dialect;

namespace {

std::size_t clave(Dialect d, std::string_view texto) {
  return std::hash<std::string_view>{}(texto) * 31 + static_cast<std::size_t>(d);
}

}  // namespace

struct Adelanto::Estado {
  struct Pieza {
    enum class Paso : std::uint8_t { Pendiente, EnCurso, Hecha };
    Dialect dialecto;
    std::string texto;
    Paso paso = Paso::Pendiente;
    std::optional<corla_index::Extraccion> resultado = std::nullopt;
  };

  mutable std::mutex m;
  // Workers wait for texts, readers for results: each kind is woken only for its own.
  mutable std::condition_variable hay_texto, hecha;
  mutable std::size_t esperando = 0;  // readers waiting for a result
  // Texts by a hash of (dialect, text); equal hashes are told apart by the whole text.
  std::unordered_map<std::size_t, std::vector<std::unique_ptr<Pieza>>> piezas;
  std::deque<Pieza*> cola;
  bool parar = false;
  mutable std::uint64_t tomadas = 0;
  std::vector<std::jthread> obreros;

  Pieza* buscar(Dialect d, std::string_view texto) const {
    auto it = piezas.find(clave(d, texto));
    if (it == piezas.end()) return nullptr;
    for (const auto& p : it->second)
      if (p->dialecto == d && p->texto == texto) return p.get();
    return nullptr;
  }

  // Parses `p` (marked EnCurso by the caller) with the lock released.
  void parsear(Pieza& p, std::unique_lock<std::mutex>& l) const {
    l.unlock();
    auto r = corla_index::extraer(p.dialecto, "", p.texto);
    l.lock();
    p.resultado = std::move(r);
    p.paso = Pieza::Paso::Hecha;
    if (esperando > 0) hecha.notify_all();
  }

  void obrero() {
    std::unique_lock l(m);
    for (;;) {
      hay_texto.wait(l, [&] { return parar || !cola.empty(); });
      if (parar) return;
      Pieza* p = cola.front();
      cola.pop_front();
      if (p->paso != Pieza::Paso::Pendiente) continue;  // a reader took it over
      p->paso = Pieza::Paso::EnCurso;
      parsear(*p, l);
    }
  }
};

Adelanto::Adelanto(unsigned hilos) : e_(std::make_unique<Estado>()) {
  for (unsigned i = 0; i < std::max(1u, hilos); ++i) e_->obreros.emplace_back([this] { e_->obrero(); });
}

Adelanto::~Adelanto() {
  {
    std::lock_guard l(e_->m);
    e_->parar = true;
  }
  e_->hay_texto.notify_all();
  e_->obreros.clear();  // joins
}

void Adelanto::pedir(Dialect d, std::string texto) {
  {
    std::lock_guard l(e_->m);
    if (e_->buscar(d, texto)) return;
    const std::size_t k = clave(d, texto);
    auto& p = e_->piezas[k].emplace_back(std::make_unique<Estado::Pieza>(Estado::Pieza{d, std::move(texto)}));
    e_->cola.push_back(p.get());
  }
  e_->hay_texto.notify_one();
}

std::optional<corla_index::Extraccion> Adelanto::tomar(Dialect d, std::string_view texto) const {
  std::unique_lock l(e_->m);
  Estado::Pieza* p = e_->buscar(d, texto);
  if (!p) return std::nullopt;
  ++e_->tomadas;
  if (p->paso == Estado::Pieza::Paso::Pendiente) {
    p->paso = Estado::Pieza::Paso::EnCurso;
    e_->parsear(*p, l);
  }
  ++e_->esperando;
  e_->hecha.wait(l, [&] { return p->paso == Estado::Pieza::Paso::Hecha; });
  --e_->esperando;
  return p->resultado;
}

std::uint64_t Adelanto::tomadas() const {
  std::lock_guard l(e_->m);
  return e_->tomadas;
}

}  // namespace ovido_corla
