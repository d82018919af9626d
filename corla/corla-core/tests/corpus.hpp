#pragma once
// The test corpus: the sample files of tests/data plus the parser runtime's C sources and
// the grammars' own bindings and scanners from node_modules (files under 256 KiB).

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "corla_core/parse.hpp"

namespace corpus {

struct Archivo {
  std::filesystem::path ruta;
  corla_core::parse::Dialect dialecto;
  std::string texto;
};

inline std::vector<Archivo> cargar(std::vector<std::filesystem::path> raices) {
  std::vector<Archivo> out;
  for (const auto& raiz : raices) {
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(raiz, ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file() || it->file_size() > 256 * 1024) continue;
      std::string ext = it->path().extension().string();
      if (!ext.empty()) ext.erase(0, 1);
      auto d = corla_core::parse::detect_by_extension(ext);
      if (!d) continue;
      std::ifstream in(it->path(), std::ios::binary | std::ios::ate);
      std::string s(static_cast<std::size_t>(in.tellg()), '\0');
      in.seekg(0);
      in.read(s.data(), static_cast<std::streamsize>(s.size()));
      out.push_back({it->path(), *d, std::move(s)});
    }
  }
  return out;
}

// Runs from a library's source folder (the tests' working directory); the corla
// libraries are siblings, so this folder's samples are always "../corla-core/tests/data".
inline std::vector<Archivo> estandar(const std::filesystem::path& data = "../corla-core/tests/data") {
  return cargar({data, "../../node_modules/tree-sitter/vendor/tree-sitter/lib", "../../node_modules/tree-sitter-c",
                 "../../node_modules/tree-sitter-go", "../../node_modules/tree-sitter-javascript",
                 "../../node_modules/tree-sitter-python", "../../node_modules/tree-sitter-rust",
                 "../../node_modules/tree-sitter-typescript"});
}

}  // namespace corpus
