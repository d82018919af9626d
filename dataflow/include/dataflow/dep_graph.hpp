#pragma once
// A dependency graph over opaque, totally ordered, cheap-to-copy keys: a node names the
// keys it is computed from. It answers which nodes must be recomputed after a key
// changes (`dirty_cone`) and an order in which every node follows its dependencies
// (`topo_order`). Orders that depend on keys use K's own operator<.
//
// A plain value: it owns its keys and lists; one thread at a time. Nodes and edges are
// only added or replaced, never removed. No operation fails.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace dataflow {

template <class K>
class DepGraph {
 public:
  // Adds `k` as a node; its dependencies, if already set, stay as they are.
  void insert_node(const K& k) {
    nodes_.insert(k);
    deps_.try_emplace(k);
  }

  // Makes `lista` (duplicates dropped, first occurrences kept in order) the
  // dependencies of node `k`. Dependencies need not be nodes and do not become nodes.
  void set_deps(const K& k, std::vector<K> lista) {
    if (auto viejo = deps_.find(k); viejo != deps_.end()) {
      for (const K& d : viejo->second) {
        if (auto it = dependents_.find(d); it != dependents_.end()) {
          std::erase(it->second, k);
        }
      }
    }
    // A set, not a scan of the list so far: a node with many sources stays n log n.
    std::vector<K> unicas;
    unicas.reserve(lista.size());
    std::set<K> vistas;
    for (K& d : lista) {
      if (vistas.insert(d).second) unicas.push_back(std::move(d));
    }
    // `k` is listed under d exactly when d is one of its dependencies; the old ones were
    // taken out above, so it is under none of these yet and no scan of a source's
    // (possibly huge) list of dependents is needed.
    for (const K& d : unicas) dependents_[d].push_back(k);
    deps_[k] = std::move(unicas);
    nodes_.insert(k);
  }

  // Every key depending on `inicio` directly or transitively, breadth first, each list
  // in its stored order; `inicio` itself is never listed.
  std::vector<K> dirty_cone(const K& inicio) const {
    std::set<K> vistos{inicio};
    std::deque<K> cola{inicio};
    std::vector<K> out;
    while (!cola.empty()) {
      K c = cola.front();
      cola.pop_front();
      auto it = dependents_.find(c);
      if (it == dependents_.end()) continue;
      for (const K& d : it->second) {
        if (vistos.insert(d).second) {
          out.push_back(d);
          cola.push_back(d);
        }
      }
    }
    return out;
  }

  // Kahn's order: nodes ready from the start in key order, then each batch freed by one
  // node sorted by key and appended. None when a cycle keeps some node back.
  std::optional<std::vector<K>> topo_order() const {
    std::map<K, std::size_t> grado;
    for (const K& k : nodes_) {
      std::size_t g = 0;
      if (auto it = deps_.find(k); it != deps_.end()) {
        for (const K& d : it->second) g += nodes_.contains(d) ? 1 : 0;
      }
      grado.emplace(k, g);
    }
    std::vector<K> listos;
    for (const auto& [k, g] : grado) {
      if (g == 0) listos.push_back(k);
    }
    std::sort(listos.begin(), listos.end());
    std::vector<K> out;
    out.reserve(nodes_.size());
    for (std::size_t i = 0; i < listos.size(); ++i) {
      K k = listos[i];
      out.push_back(k);
      auto it = dependents_.find(k);
      if (it == dependents_.end()) continue;
      std::vector<K> lote;
      for (const K& d : it->second) {
        auto g = grado.find(d);
        if (g == grado.end()) continue;
        if (--g->second == 0) lote.push_back(d);
      }
      std::sort(lote.begin(), lote.end());
      listos.insert(listos.end(), lote.begin(), lote.end());
    }
    if (out.size() != nodes_.size()) return std::nullopt;
    return out;
  }

  const std::set<K>& nodes() const { return nodes_; }
  const std::map<K, std::vector<K>>& deps() const { return deps_; }
  const std::map<K, std::vector<K>>& dependents() const { return dependents_; }

 private:
  std::set<K> nodes_;
  std::map<K, std::vector<K>> deps_;
  std::map<K, std::vector<K>> dependents_;
};

}  // namespace dataflow
