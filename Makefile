# The front door: `make run` and `make test` work on a fresh Debian 12 machine.
BUILD      ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all setup configure build run test asan tsan tsan-kardo tsan-ventanas clean

all: build

setup:
	@scripts/setup.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_ARGS)

configure: setup $(BUILD)/build.ninja

# Everything, benchmarks and benchmark-only tools included.
build: configure
	cmake --build $(BUILD) -j $(JOBS) --target all benchmarks

# The viewer on the demo project (made in the build tree when missing). Without a display
# it runs on a private Xvfb, saves a screenshot of the first settled frame, prints its
# path and what the window shows as text, and exits 0.
run: configure
	cmake --build $(BUILD) -j $(JOBS) --target ovido ovido-fixture ovido-probe
	@[ -d $(BUILD)/demo ] || $(BUILD)/bin/ovido-fixture demo $(BUILD)/demo
	@if [ -n "$$DISPLAY" ]; then \
	  cd $(BUILD)/demo && exec ../bin/ovido; \
	else \
	  OVIDO_BIN=$(BUILD)/bin/ovido tools/gui-shot.sh --dir $(BUILD)/demo --out $(BUILD)/ovido-run.png && \
	  (cd $(BUILD)/demo && ../bin/ovido-probe --print pie); \
	fi

# What the tests need (everything but the benchmarks), then every test.
test: configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE slow

# Sanitizer builds in their own folders.
asan: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=address,undefined
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS) -LE slow

tsan: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency

# The storage engine's threaded tests under ThreadSanitizer: only the targets they need,
# so that CI can afford it on every run.
KARDO_TSAN_TARGETS = kardo_rt_tests kardo_concurrency_tests kardo_log_concurrency_tests \
                     kardo_tree_concurrency_tests kardo_cleaner_concurrency_tests kardo-logtool kardo-stress
tsan-kardo: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(KARDO_TSAN_TARGETS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -L concurrency -R '^kardo'

# The windowed side under ThreadSanitizer: the toolkit's libraries and widgets, the viewer
# and the history it reads behind its window, the settings watcher, and their Xvfb
# scripts (which fail on any line a program writes to its standard error, a race report
# included). Only the targets those tests need. Not part of CI.
VENTANAS_TSAN_TARGETS = pintra_base_tests pintra_hal_tests pintra_hal_carga_tests pintra-gpu-probe \
  pintra_text_tests pintra_layout_tests pintra-layout-dump pintra_raster_tests pintra_compositor_tests \
  pintra_entrada_tests pintra_entrada_carga_tests pintra_ui_tests pintra_ui_atspi_tests \
  pintra_ui_atspi_load_tests pintra-a11y-dump pintra-demo pintra_icons_tests \
  pintra_widget_scroll_tests pintra_widget_rag_sidebar_tests pintra_widget_prueba_tests \
  pintra_widget_panel_tests pintra_widget_badge_tests pintra_widget_card_tests \
  pintra_widget_stat_card_tests pintra_widget_status_bar_tests pintra_widget_segmented_tests \
  pintra_widget_breadcrumb_tests pintra_widget_toolbar_tests pintra_widget_dock_rail_tests \
  pintra_widget_nodegraph_tests pintra_widget_tree_tests pintra_widget_list_tests \
  pintra_widget_detail_table_tests simbra_iconos_tests simbra_icon_tool_tests teselo_treemap_tests \
  sabro_config_record_tests sabro_config_capas_tests sabro_config_watcher_tests sabro_config_watch_tests \
  ovido_core_tests ovido_f0_tests ovido_corla_tests ovido_app_pintra_tests ovido_app_pintra_bench \
  ovido ovido-fixture ovido-captura ovido-historia ovido_historia_tests ovido_historia_proyecto_tests \
  ovido_historia_repo_tests corla-fixture corla_fixture_tests corla_index_concurrency_tests \
  fasco_store_concurrencia_tests
VENTANAS_TSAN_TESTS = ^(pintra|ovido|sabro_config|simbra|teselo|corla_fixture|corla_index_concurrency|fasco_store_concurrencia)
tsan-ventanas: setup
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOVIDO_SANITIZE=thread
	cmake --build build-tsan -j $(JOBS) --target $(VENTANAS_TSAN_TARGETS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(VENTANAS_TSAN_TESTS)'

clean:
	rm -rf $(BUILD) build-asan build-tsan
