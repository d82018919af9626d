#pragma once
// pintra_raster::huella — fingerprints of an encoded scene.
//
// `huella_escena` is one linear pass over every stream with a fixed-seed 64-bit hasher: equal
// encodings give equal values in every run; images and fonts enter by identity, never by
// their bytes. It allocates nothing. `huella_por_tramo` and `coords_de_paths` are for
// diagnostics only (they allocate). Pure functions; safe from any thread on a scene no one
// is writing.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pintra_base/hash.hpp"
#include "pintra_raster/scene.hpp"

namespace pintra_raster::huella {

// Always filled; callers treat an absent value as "nothing to compare".
std::optional<std::uint64_t> huella_escena(const Scene& scene);

// Six (stream name, hash) pairs in this order: "path_tags", "path_data", "draw_tags",
// "draw_data", "transforms", "resources". Streams are fed without their counts.
std::array<std::pair<std::string_view, std::uint64_t>, 6> huella_por_tramo(const Scene& scene);

// Feeds one transform (four matrix words, then two translation words) or the whole resources
// block into a running hasher.
void hash_transform(const Transform& t, pintra_base::FastHasher& h);
void hash_resources(const Resources& r, pintra_base::FastHasher& h);

// A copy of the path coordinates (the path-data words as floats).
std::vector<float> coords_de_paths(const Scene& scene);

}  // namespace pintra_raster::huella
