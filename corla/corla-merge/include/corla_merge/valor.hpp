#pragma once
// A value several versions disagree on, kept as added terms minus subtracted terms: a
// three-way merge that cannot choose is izquierda + derecha - base. Combining keeps the
// algebra exact; a subtracted term cancels against an equal added one.
// Invariant: `sumas` holds exactly one more term than `restas`.
// T needs equality and copying. Threads: a plain value.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace corla_merge::valor {

template <class T>
struct ValorConflictuado {
  std::vector<T> sumas;   // added terms, in order
  std::vector<T> restas;  // subtracted terms, in order

  bool operator==(const ValorConflictuado&) const = default;

  // A settled value x: sumas = [x], restas empty.
  static ValorConflictuado resuelto(T x) {
    ValorConflictuado v;
    v.sumas.push_back(std::move(x));
    return v;
  }

  // sumas = [izquierda, derecha], restas = [base].
  static ValorConflictuado conflicto3(T base, T izquierda, T derecha) {
    ValorConflictuado v;
    v.sumas.push_back(std::move(izquierda));
    v.sumas.push_back(std::move(derecha));
    v.restas.push_back(std::move(base));
    return v;
  }

  // The value when `sumas` has exactly one more term than `restas`; otherwise nothing
  // (both vectors are dropped).
  static std::optional<ValorConflictuado> desde_terminos(std::vector<T> sumas, std::vector<T> restas) {
    if (sumas.size() != restas.size() + 1) return std::nullopt;
    ValorConflictuado v;
    v.sumas = std::move(sumas);
    v.restas = std::move(restas);
    return v;
  }

  // izquierda + derecha - base, without simplifying; subtracting swaps the two lists.
  static ValorConflictuado combinar3(ValorConflictuado base, ValorConflictuado izquierda,
                                     ValorConflictuado derecha) {
    ValorConflictuado v;
    v.sumas = std::move(izquierda.sumas);
    mover_al_final(v.sumas, derecha.sumas);
    mover_al_final(v.sumas, base.restas);
    v.restas = std::move(izquierda.restas);
    mover_al_final(v.restas, derecha.restas);
    mover_al_final(v.restas, base.sumas);
    return v;
  }

  // Removes cancelling pairs: each subtracted term, in order, with the first equal added
  // term; survivors keep their order.
  static ValorConflictuado simplificar(ValorConflictuado v) {
    std::size_t i = 0;
    while (i < v.restas.size()) {
      bool quitado = false;
      for (std::size_t k = 0; k < v.sumas.size(); ++k) {
        if (v.sumas[k] == v.restas[i]) {
          v.sumas.erase(v.sumas.begin() + static_cast<std::ptrdiff_t>(k));
          v.restas.erase(v.restas.begin() + static_cast<std::ptrdiff_t>(i));
          quitado = true;
          break;
        }
      }
      if (!quitado) ++i;
    }
    return v;
  }

  // The settled term: the one term left after simplifying, or the common term when
  // every added term is the same (both sides made the same change); else nothing.
  std::optional<T> resolver_trivial() const {
    ValorConflictuado s = simplificar(*this);
    if (s.restas.empty() && s.sumas.size() == 1) return std::move(s.sumas.front());
    if (s.sumas.empty()) return std::nullopt;
    for (const T& t : s.sumas)
      if (!(t == s.sumas.front())) return std::nullopt;
    return std::move(s.sumas.front());
  }

 private:
  static void mover_al_final(std::vector<T>& a, std::vector<T>& b) {
    for (auto& x : b) a.push_back(std::move(x));
  }
};

}  // namespace corla_merge::valor
