#include "ovido_corla/adelanto.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "corla_index/memo_definiciones.hpp"
#include "format/blake3.hpp"

namespace ovido_corla {

using corla_core::parse::Dialect;

struct Adelanto::Estado {
  // A text is known by its dialect and its BLAKE3 digest, so it need not be kept once
  // parsed.
  struct Clave {
    Dialect dialecto;
    format::blake3::Digest digest;
    bool operator==(const Clave&) const = default;
  };
  struct ClaveH {
    std::size_t operator()(const Clave& k) const {
      std::size_t v;
      std::memcpy(&v, k.digest.data(), sizeof v);
      return v ^ static_cast<std::size_t>(k.dialecto);
    }
  };
  static Clave clave(Dialect d, std::string_view texto) { return {d, format::blake3::hash(texto)}; }

  struct Pieza {
    enum class Paso : std::uint8_t { Pendiente, EnCurso, Hecha, Tomada };
    Dialect dialecto;
    std::string texto;  // emptied once parsed
    Paso paso = Paso::Pendiente;
    std::optional<corla_index::Extraccion> resultado = std::nullopt;  // until taken
  };

  mutable std::mutex m;
  // Workers wait for texts, readers for results: each kind is woken only for its own.
  mutable std::condition_variable hay_texto, hecha;
  mutable std::size_t esperando = 0;  // readers waiting for a result
  std::unordered_map<Clave, std::unique_ptr<Pieza>, ClaveH> piezas;
  std::deque<Pieza*> cola;
  bool parar = false;
  mutable std::uint64_t tomadas = 0;
  // Versions of one file share most definitions: each is walked once for all of them.
  mutable corla_index::MemoDefiniciones memo;
  std::vector<std::jthread> obreros;

  // Parses `p` (marked EnCurso by the caller) with the lock released.
  void parsear(Pieza& p, std::unique_lock<std::mutex>& l) const {
    l.unlock();
    auto r = corla_index::extraer(p.dialecto, "", p.texto, memo);
    std::string().swap(p.texto);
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
  const Estado::Clave k = Estado::clave(d, texto);
  {
    std::lock_guard l(e_->m);
    auto [it, nueva] = e_->piezas.try_emplace(k);
    if (!nueva) return;
    it->second = std::make_unique<Estado::Pieza>(Estado::Pieza{d, std::move(texto)});
    e_->cola.push_back(it->second.get());
  }
  e_->hay_texto.notify_one();
}

std::optional<corla_index::Extraccion> Adelanto::tomar(Dialect d, std::string_view texto) const {
  using Paso = Estado::Pieza::Paso;
  const Estado::Clave k = Estado::clave(d, texto);
  std::unique_lock l(e_->m);
  auto it = e_->piezas.find(k);
  if (it == e_->piezas.end() || it->second->paso == Paso::Tomada) return std::nullopt;
  Estado::Pieza& p = *it->second;
  if (p.paso == Paso::Pendiente) {
    p.paso = Paso::EnCurso;
    e_->parsear(p, l);
  }
  ++e_->esperando;
  e_->hecha.wait(l, [&] { return p.paso == Paso::Hecha || p.paso == Paso::Tomada; });
  --e_->esperando;
  if (p.paso == Paso::Tomada) return std::nullopt;
  ++e_->tomadas;
  p.paso = Paso::Tomada;
  return std::exchange(p.resultado, std::nullopt);
}

std::uint64_t Adelanto::tomadas() const {
  std::lock_guard l(e_->m);
  return e_->tomadas;
}

}  // namespace ovido_corla
