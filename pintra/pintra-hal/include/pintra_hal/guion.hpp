// The scripted null backend: no pixels; adapters, device refusals, surface answers and device
// losses come from a script, and every call the backend receives is recorded.
//
// Installing a script makes every instance created afterwards in this process use it instead
// of the drivers (the instance's backend set still filters the scripted adapters by the backend
// each one claims). Meant for tests; install and uninstall on one thread, before creating
// instances.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "pintra_hal/gpu.hpp"

namespace pintra_hal::gpu::guion {

struct AdapterGuion {
  AdapterInfo info{"pintra-null", Backend::Vulkan, DeviceType::Cpu, "guion"};
  Limits limits;
  std::optional<std::string> rechazo;  // request_device fails with this text
  SurfaceCapabilities caps{{TextureFormat::Bgra8UnormSrgb, TextureFormat::Bgra8Unorm},
                           {PresentMode::Fifo, PresentMode::Mailbox},
                           {CompositeAlphaMode::Opaque}};
};

struct Escritura {
  std::string destino;  // the buffer's or texture's label
  std::uint64_t offset = 0;
  std::vector<std::byte> datos;
};

// One CPU frame put on a scripted window (presente_cpu.hpp).
struct PuestaCpu {
  std::uint64_t ventana = 0;
  std::uint32_t width = 0, height = 0;
  bool todo = false;
  std::vector<std::uint32_t> pixels;
  // The rows the put was told are the only changed ones, when it was told.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> filas;
};

struct Guion {
  std::mutex mu;  // guards everything below
  // Scripted windows accept CPU frames (recorded in `puestas_cpu`), as an X11 window with
  // MIT-SHM would; off, they have no CPU present path.
  bool presente_cpu = false;
  std::vector<PuestaCpu> puestas_cpu;
  std::vector<AdapterGuion> adapters{AdapterGuion{}};
  // Answers, consumed front first; when a queue is empty the answer is success / Good.
  std::deque<SurfaceStatus> estados;                    // acquire
  std::deque<std::optional<std::string>> configuraciones;  // configure: error text or success
  std::deque<std::optional<std::string>> superficies;      // create_surface: error text or success
  // The next device that checks for loss finds itself lost with this message.
  std::optional<std::string> perdida;
  // Recorded: one line per call, and the bytes of every buffer and texture write.
  std::vector<std::string> llamadas;
  std::vector<Escritura> escrituras;

  std::vector<std::string> llamadas_copia();
  std::vector<Escritura> escrituras_copia();
  std::vector<PuestaCpu> puestas_cpu_copia();
  void limpiar_registro();
};

void instalar(std::shared_ptr<Guion> g);
void desinstalar();
std::shared_ptr<Guion> actual();

// RAII: installs a fresh script for a scope.
struct Instalado {
  std::shared_ptr<Guion> g = std::make_shared<Guion>();
  Instalado() { instalar(g); }
  ~Instalado() { desinstalar(); }
  Instalado(const Instalado&) = delete;
  Instalado& operator=(const Instalado&) = delete;
  Guion* operator->() { return g.get(); }
};

}  // namespace pintra_hal::gpu::guion
