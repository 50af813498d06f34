# Two set-up commands for a fresh machine: `make run` and `make test`.
SAN ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SAN),1)
BUILD ?= build-san
override CMAKE_FLAGS += -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF
# ASAN_TESTS="..." builds and runs only those programs (and what they link).
ifneq ($(ASAN_TESTS),)
BUILD_TARGETS := $(ASAN_TESTS)
TEST_ARGS := -R '^($(subst $(eval) ,|,$(strip $(ASAN_TESTS))))(\.[0-9]+)?$$'
endif
else ifeq ($(SAN),thread)
# ThreadSanitizer: only the test programs of the threaded subsystems (and what they link)
# are built and run, which keeps the build short. tools/run-tests.sh passes tools/tsan.supp,
# which names only the Vulkan driver and libpulse.
BUILD ?= build-tsan
# tests/tsan-filters.txt narrows a program to its threaded cases; TSAN_FILTERS=OFF runs all.
TSAN_FILTERS ?= ON
override CMAKE_FLAGS += -DQV_SANITIZE_THREAD=ON -DQV_BUILD_BENCH=OFF -DQV_TSAN_FILTERS=$(TSAN_FILTERS)
TSAN_TESTS ?= qv_jobs_tests qv_csg_kernel_tests qv_csg_overlap_tests qv_csg_eval_tests qv_host_tests qv_audio_tests qv_audio_stream_tests qv_audio_host_tests qv_audio_propagation_thread_tests qv_ecs_tests qv_assets_tests qv_dodb_query_tests qv_dodb_engine_tests qv_ui_media_tests qv_ui_images_tests br_loading_tests br_transport_tests br_dns_tests br_http_tests br_http2_tests br_http_client_tests qv_ui_font_load_runtime_tests qv_ui_system_fonts_tests qv_ui_fallback_chains_tests qv_ui_mask_raster_tests qv_ui_glyph_masks_gpu_tests qv_graphics_layout_tests br_crash_tests br_crash_browser_tests br_app_tests qv_engine_host_tests qv_physics_gather_tests qv_physics_broadphase_tests qv_physics_narrowphase_tests qv_physics_warmstart_tests qv_physics_solver_tests qv_physics_sleep_tests qv_physics_events_tests qv_terrain_voxel_tests qv_sync_commit_tests qv_sync_session_tests qv_sync_session_thread_tests qv_world_matrix_tests tools_tsan_suppressions_tests qv_stats_board_tests qv_physics_2d_systems_tests qv_occlusion_graph_tests
BUILD_TARGETS := $(TSAN_TESTS)
TEST_ARGS := -R '^($(subst $(eval) ,|,$(strip $(TSAN_TESTS))))(\.[0-9]+)?$$'
export TSAN_OPTIONS ?= halt_on_error=1:second_deadlock_stack=1
else
BUILD ?= build
endif
# BENCH=syntax (CI) only checks the benchmark programs' sources with -fsyntax-only;
# BENCH=full builds them again. Unset keeps what the build folder was configured with.
ifeq ($(BENCH),syntax)
override CMAKE_FLAGS += -DQV_BENCH_SYNTAX_ONLY=ON
else ifeq ($(BENCH),full)
override CMAKE_FLAGS += -DQV_BENCH_SYNTAX_ONLY=OFF
endif

.PHONY: deps configure build test run clean

deps:
	@bash tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

# Tests that open windows get a virtual display when none is present.
test: build
	@bash tools/run-tests.sh $(BUILD) $(JOBS) $(TEST_ARGS)

# Only the browser and what it loads at run time (its libraries copy their data beside it):
# a new user sees the page without waiting for the test programs.
run: configure
	@cmake --build $(BUILD) -j $(JOBS) --target brevanta-browser
	@bash tools/run-main.sh $(BUILD)

clean:
	rm -rf build build-san build-tsan
