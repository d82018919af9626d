/* C face of uib_common.hpp for the GTK app (same log lines, same scene texts). */
#ifndef UIB_COMMON_C_H
#define UIB_COMMON_C_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
enum { UIB_WIDTH = 1280, UIB_HEIGHT = 800, UIB_LIST_ROWS = 10000, UIB_GRID_COLS = 25, UIB_GRID_ROWS = 20 };
enum { UIB_SCENE_LIST = 0, UIB_SCENE_GRID = 1, UIB_SCENE_IDLE = 2 };
int uib_parse_scene(int argc, char** argv, const char* app_name);
void uib_log_renderer(const char* text);
void uib_log_input(const char* kind);
void uib_log_present(void);
/* Writes the row's text into buf (always terminated). */
void uib_row_name(int r, char* buf, size_t size);
void uib_row_detail(int r, char* buf, size_t size);
#ifdef __cplusplus
}
#endif
#endif
