// Test stand-in for the folder chooser: records its arguments and writes the answer the
// environment asks for.
//   VISTEL_REGISTRO  file that receives the arguments, one a line, then a line "--"
//   VISTEL_CARPETA   the folder to answer (default: the --current-folder argument)
//   VISTEL_PID       file that receives this process's id once it has started
//   VISTEL_MODO      aceptar (default), cancelar, sin-archivo, json-malo, texto-detras,
//                    no-file, localhost, porcentaje, demora (VISTEL_DEMORA_MS, then aceptar)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
std::string env(const char* n, const char* def = "") {
  const char* v = std::getenv(n);
  return v ? v : def;
}

std::string porcentaje(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c == '/') {
      out += '/';
      continue;
    }
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string json_str(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string salida, carpeta;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--out") salida = args[i + 1];
    if (args[i] == "--current-folder") carpeta = args[i + 1];
  }
  if (const std::string reg = env("VISTEL_REGISTRO"); !reg.empty()) {
    std::ofstream f(reg, std::ios::app);
    for (const auto& a : args) f << a << '\n';
    f << "--\n";
    // The descriptors this process inherited, one a line as "fd N".
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      f << "fd " << e.path().filename().string() << '\n';
    }
  }
  if (const std::string pid = env("VISTEL_PID"); !pid.empty()) {
    // Written whole under another name first: a reader never sees a partial number.
    const std::string tmp = pid + ".tmp";
    std::ofstream(tmp) << ::getpid() << '\n';
    std::filesystem::rename(tmp, pid);
  }
  carpeta = env("VISTEL_CARPETA", carpeta.c_str());
  std::string modo = env("VISTEL_MODO", "aceptar");
  if (modo == "demora") {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(env("VISTEL_DEMORA_MS", "100").c_str())));
    modo = "aceptar";
  }
  if (modo == "sin-archivo" || salida.empty()) return 0;
  std::string texto;
  if (modo == "aceptar") texto = "{\"response\": 0, \"uris\": [" + json_str("file://" + carpeta) + "]}\n";
  else if (modo == "cancelar") texto = "{\"response\": 1, \"uris\": [" + json_str("file://" + carpeta) + "]}";
  else if (modo == "json-malo") texto = "{\"response\": 0, \"uris\": [";
  else if (modo == "texto-detras") texto = "{\"response\": 0, \"uris\": [" + json_str("file://" + carpeta) + "]} x";
  else if (modo == "no-file") texto = "{\"response\": 0, \"uris\": [\"https://h/x\", \"file://otro" + carpeta + "\"]}";
  else if (modo == "localhost") texto = "{\"response\": 0, \"uris\": [" + json_str("file://LocalHost" + carpeta) + "]}";
  else if (modo == "porcentaje") texto = "{\"response\": 0, \"uris\": [" + json_str("file://" + porcentaje(carpeta)) + "]}";
  else return 3;
  std::ofstream f(salida, std::ios::binary);
  f << texto;
  return 0;
}
