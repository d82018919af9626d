// ui-bench peer: Dear ImGui on SDL2 + OpenGL 3, the backends' usual loop (poll events,
// build, render, swap every iteration with swap interval 1), as an application written
// from the library's examples would run it.
#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdio>
#include <string>

#include "imgui.h"
#include "backends/imgui_impl_opengl3.h"
#include "backends/imgui_impl_sdl.h"
#include "uib_common.hpp"

namespace {

void draw_list() {
  // EndTable may be called only when BeginTable returned true, hence the early return.
  if (!ImGui::BeginTable("rows", 2, ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV))
    return;
  // Keeps the header row in place while the body scrolls; it has to be set before the first row is
  // submitted.
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn("Name");
  ImGui::TableSetupColumn("Detail");
  ImGui::TableHeadersRow();
  ImGuiListClipper clip;
  // No row height is given, so the clipper measures one from the first row and then steps through
  // the visible range. Text is built for those rows only, not for all 10000.
  clip.Begin(uib::kListRows);
  while (clip.Step()) {
    for (int r = clip.DisplayStart; r < clip.DisplayEnd; ++r) {
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      // The temporary string lives until the call ends, which is long enough because the text is
      // turned into vertices at once.
      ImGui::TextUnformatted(uib::row_name(r).c_str());
      ImGui::TableSetColumnIndex(1);
      ImGui::TextUnformatted(uib::row_detail(r).c_str());
    }
  }
  ImGui::EndTable();
}

// Divides the space left after the gaps: 1264 by 784 with spacing 8 by 4 gives cells of (1264 -
// 192) / 25 = 42.88 by (784 - 76) / 20 = 35.4.
void draw_grid() {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const ImGuiStyle& st = ImGui::GetStyle();
  const float w = (avail.x - st.ItemSpacing.x * (uib::kGridCols - 1)) / uib::kGridCols;
  const float h = (avail.y - st.ItemSpacing.y * (uib::kGridRows - 1)) / uib::kGridRows;
  char label[16];
  for (int i = 0; i < uib::kGridCols * uib::kGridRows; ++i) {
    // Buttons stay on the current line except at multiples of 25, where a new row begins.
    if (i % uib::kGridCols != 0) ImGui::SameLine();
    std::snprintf(label, sizeof label, "B%d", i);
    // The label doubles as the widget's ID, so it must differ for each button.
    ImGui::Button(label, ImVec2(w, h));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const uib::Scene scene = uib::parse_scene(argc, argv, "uib-imgui");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "uib-imgui: SDL_Init: %s\n", SDL_GetError());
    return 3;
  }
  // GL attributes take effect only if set before the window is created. The 3.2 core profile
  // matches the GLSL version 150 passed to the renderer backend.
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* win = SDL_CreateWindow("uib-imgui", 0, 0, uib::kWidth, uib::kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
  if (!win) {
    std::fprintf(stderr, "uib-imgui: SDL_CreateWindow: %s\n", SDL_GetError());
    return 3;
  }
  SDL_GLContext gl = SDL_GL_CreateContext(win);
  SDL_GL_MakeCurrent(win, gl);
  SDL_GL_SetSwapInterval(1);
  // glGetString needs a current context, so this follows SDL_GL_MakeCurrent.
  uib::log_renderer(std::string("OpenGL ") + reinterpret_cast<const char*>(glGetString(GL_RENDERER)));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  // Without an ini file, no window or table settings carry over from one run to the next.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL2_InitForOpenGL(win, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  bool running = true;
  while (running) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      // Logged before the backend handles the event, so the timestamp excludes its work.
      if (ev.type == SDL_MOUSEWHEEL) uib::log_input("wheel");
      else if (ev.type == SDL_MOUSEMOTION) uib::log_input("motion");
      ImGui_ImplSDL2_ProcessEvent(&ev);
      // The current iteration still finishes, so one more frame is drawn and logged after a quit.
      if (ev.type == SDL_QUIT) running = false;
    }
    // Both backends go before ImGui::NewFrame, which uses the display size and input the SDL
    // backend has just stored.
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    if (scene == uib::Scene::Grid) draw_grid();
    else draw_list();
    // End pairs with Begin whatever Begin returned.
    ImGui::End();
    ImGui::Render();
    const ImVec2 ds = ImGui::GetIO().DisplaySize;
    glViewport(0, 0, static_cast<int>(ds.x), static_cast<int>(ds.y));
    glClearColor(0.11f, 0.12f, 0.15f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(win);
    // Taken after the swap returns, so any wait for the display's refresh is included in the
    // timestamp.
    uib::log_present();
  }
  // Backends shut down while the ImGui and GL contexts they release resources from still exist.
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(win);
  SDL_Quit();
  return 0;
}
