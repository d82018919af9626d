#pragma once
// One layer of the layered canvas (`Capa`) and the enumerations that describe it:
// blend mode, origin (own content, derived from one layer, composed from several),
// freshness of derived content, the local pixel operation and the layer's class with
// its payload. Plain values: a layer owns its texts, lists and payloads; any thread.
// Encoded with the family's compact encoding (see encode/decode below).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bercal_core/vector.hpp"
#include "format/codec.hpp"

namespace bercal_core {

using Uuid = std::array<std::uint8_t, 16>;
using Hash32 = std::array<std::uint8_t, 32>;

// A random version-4 UUID from the system's random source. Aborts with a fixed message
// when that source is unavailable (the system cannot work without it).
Uuid uuid_v4();

}  // namespace bercal_core

namespace bercal_core::capa {

// Index 0 is the mode of every new layer; no operation of this library blends.
enum class ModoFusion : std::uint8_t {
  Normal, Multiplicar, Pantalla, Superponer, Oscurecer, Aclarar, SubexponerColor,
  SobreexponerColor, LuzFuerte, LuzSuave, Diferencia, Exclusion, Tono, Saturacion, Color,
  Luminosidad, Suma, Resta, Division, SubexponerLineal, SobreexponerLineal, LuzLineal,
  LuzIntensa, LuzPuntual, MezclaDura, ColorMasOscuro, ColorMasClaro,
};
inline constexpr std::uint32_t kModosFusion = 27;

enum class Frescura : std::uint8_t { Fresca = 0, Stale = 1 };

// A per-pixel or whole-image operation; variant indices 0..10 in declaration order.
struct OpLocal {
  struct Invertir { bool operator==(const Invertir&) const = default; };
  struct Brillo { float valor; bool operator==(const Brillo&) const = default; };
  struct Contraste { float factor; bool operator==(const Contraste&) const = default; };
  struct Niveles {
    float negro, blanco, gamma;
    bool operator==(const Niveles&) const = default;
  };
  struct Blur { float radio; bool operator==(const Blur&) const = default; };
  struct Opacidad { float valor; bool operator==(const Opacidad&) const = default; };
  struct Saturacion { float factor; bool operator==(const Saturacion&) const = default; };
  struct Tonalidad { float grados; bool operator==(const Tonalidad&) const = default; };
  struct EspejarH { bool operator==(const EspejarH&) const = default; };
  struct EspejarV { bool operator==(const EspejarV&) const = default; };
  struct Curvas {
    std::vector<vector::Punto> puntos;
    bool operator==(const Curvas&) const = default;
  };
  std::variant<Invertir, Brillo, Contraste, Niveles, Blur, Opacidad, Saturacion, Tonalidad,
               EspejarH, EspejarV, Curvas>
      op;

  // [(0, 0), (1, 1)].
  static std::vector<vector::Punto> curvas_identidad();
  // "invertir", "brillo", ..., "saturación", "espejar ↔", "espejar ↕", "curvas".
  std::string_view etiqueta() const;
  bool operator==(const OpLocal&) const = default;
};

struct TransformacionPixel {
  struct Local {
    OpLocal op;
    bool operator==(const Local&) const = default;
  };
  struct Ia {
    std::string descripcion;
    std::optional<std::string> detalle;
    codec::Bytes datos;
    bool operator==(const Ia&) const = default;
  };
  struct IaAtestada {
    std::string descripcion;
    std::optional<std::string> detalle;
    codec::Bytes datos;
    Hash32 atestacion{};
    bool operator==(const IaAtestada&) const = default;
  };
  std::variant<Local, Ia, IaAtestada> v;

  // The local operation's label, or "ia:" followed by the description.
  std::string etiqueta() const;
  bool operator==(const TransformacionPixel&) const = default;
};

enum class OpBooleano : std::uint8_t { Union = 0, Interseccion = 1, Diferencia = 2 };

// One variant (index 0, Booleano).
struct OpCompuesta {
  OpBooleano booleano = OpBooleano::Union;
  // "booleano " followed by ∪, ∩ or − (U+2212).
  std::string etiqueta() const;
  bool operator==(const OpCompuesta&) const = default;
};

struct OrigenCapa {
  struct Propia { bool operator==(const Propia&) const = default; };
  struct Derivada {
    Uuid madre{};
    TransformacionPixel transformacion;
    Frescura frescura = Frescura::Fresca;
    bool operator==(const Derivada&) const = default;
  };
  struct Compuesta {
    std::vector<Uuid> madres;
    OpCompuesta op;
    Frescura frescura = Frescura::Fresca;
    bool operator==(const Compuesta&) const = default;
  };
  std::variant<Propia, Derivada, Compuesta> v;

  // The freshness of a derived or composed origin; null for Propia.
  Frescura* frescura();
  const Frescura* frescura() const;
  bool operator==(const OrigenCapa&) const = default;
};

struct ClaseCapa {
  struct Raster { bool operator==(const Raster&) const = default; };
  struct Grupo { bool operator==(const Grupo&) const = default; };
  struct Ajuste {
    OpLocal op;
    bool operator==(const Ajuste&) const = default;
  };
  struct Texto {
    vector::ParamsTexto params;
    bool operator==(const Texto&) const = default;
  };
  struct Vector {
    vector::ParamsVector params;
    bool operator==(const Vector&) const = default;
  };
  std::variant<Raster, Grupo, Ajuste, Texto, Vector> v;
  bool operator==(const ClaseCapa&) const = default;
};

struct Capa {
  Uuid id{};
  std::string nombre;
  Hash32 hash{};
  ModoFusion modo = ModoFusion::Normal;
  float opacidad = 1.0f;
  std::optional<Hash32> hash_extra;
  bool bandera_a = true;  // stored, copied and encoded only
  OrigenCapa origen;
  ClaseCapa clase;
  std::optional<Uuid> padre;
  bool bandera_b = false;  // stored, copied and encoded only

  // A new group: random version-4 id, the name, zero hash, Normal, opacity 1, own origin.
  static Capa grupo(std::string nombre);
  // Propia: none; Derivada: its one source; Compuesta: its sources as stored.
  std::vector<Uuid> madres() const;
  bool operator==(const Capa&) const = default;
};

// Compact encodings. Decoding fails with the codec's error (DeCustom for a variant
// index out of range or a UUID byte string whose length is not 16).
void encode(codec::Writer& w, const OpLocal& v);
void encode(codec::Writer& w, const TransformacionPixel& v);
void encode(codec::Writer& w, const OrigenCapa& v);
void encode(codec::Writer& w, const ClaseCapa& v);
void encode(codec::Writer& w, const Capa& v);
codec::Status decode(codec::Reader& r, OpLocal& v);
codec::Status decode(codec::Reader& r, TransformacionPixel& v);
codec::Status decode(codec::Reader& r, OrigenCapa& v);
codec::Status decode(codec::Reader& r, ClaseCapa& v);
codec::Status decode(codec::Reader& r, Capa& v);

}  // namespace bercal_core::capa
