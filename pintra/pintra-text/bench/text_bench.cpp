// Typesetter costs: shape-cache hit and miss, hit ratios by working-set size, the frame after a
// reshape, and 300 short labels laid out cold and warm. Built-in fonts only, so figures do not
// depend on the machine's fonts.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pintra_text/typesetter.hpp"

namespace {

using pintra_text::LayoutParams;
using pintra_text::Typesetter;

const char* const kWords[] = {"archivo", "cambio", "símbolo", "dominio", "tanda", "salud", "estructura",
                              "cuadrante", "versión", "autor", "fecha", "línea", "detalle", "grafo"};

// Short UI labels: one or two words and a number, all distinct.
std::vector<std::string> labels(std::size_t n, std::size_t salt = 0) {
    std::vector<std::string> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::string s = kWords[(i + salt) % 14];
        if (i % 3 == 0) s += std::string(" ") + kWords[(i / 14 + 5) % 14];
        s += " " + std::to_string(i + salt * 100000);
        out.push_back(std::move(s));
    }
    return out;
}

LayoutParams label_params() {
    LayoutParams p;
    p.size = 13;
    return p;
}

void BM_CacheHit(benchmark::State& state) {
    Typesetter ts = Typesetter::embedded_only();
    const LayoutParams p = label_params();
    const std::string text = "cuadrante norte 42";
    ts.layout_inner(text, p);
    for (auto _ : state) benchmark::DoNotOptimize(ts.layout_inner(text, p).width());
}
BENCHMARK(BM_CacheHit);

void BM_CacheMiss(benchmark::State& state) {
    Typesetter ts = Typesetter::embedded_only();
    const LayoutParams p = label_params();
    std::size_t i = 0;
    std::string text;
    for (auto _ : state) {
        text = "cuadrante norte " + std::to_string(i++);
        benchmark::DoNotOptimize(ts.layout_inner(text, p).width());
    }
}
BENCHMARK(BM_CacheMiss);

// Frames that lay out the same N distinct labels each; after three warm-up frames, the hit
// ratio over the next five.
void BM_HitRatio(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::vector<std::string> set = labels(n);
    const LayoutParams p = label_params();
    double ratio = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Typesetter ts = Typesetter::embedded_only();
        state.ResumeTiming();
        for (int f = 0; f < 3; ++f)
            for (const std::string& s : set) ts.layout_inner(s, p);
        const auto h0 = ts.shape_cache().hits(), m0 = ts.shape_cache().misses();
        for (int f = 0; f < 5; ++f)
            for (const std::string& s : set) ts.layout_inner(s, p);
        const auto h = ts.shape_cache().hits() - h0, m = ts.shape_cache().misses() - m0;
        ratio = static_cast<double>(h) / static_cast<double>(h + m);
    }
    state.counters["hit_ratio"] = ratio;
}
BENCHMARK(BM_HitRatio)->Arg(128)->Arg(256)->Arg(512)->Arg(600)->Arg(1000)->Arg(1024)->Arg(1100)->Arg(1536)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A warm frame of 300 labels, a reshape (fonts changed: cache emptied), then the next frames.
void BM_FrameAfterReshape(benchmark::State& state) {
    const std::vector<std::string> set = labels(300);
    const LayoutParams p = label_params();
    Typesetter ts = Typesetter::embedded_only();
    for (const std::string& s : set) ts.layout_inner(s, p);
    double first = 0, second = 0;
    for (auto _ : state) {
        ts.font_context_mut();
        auto m0 = ts.shape_cache().misses();
        for (const std::string& s : set) ts.layout_inner(s, p);
        first = static_cast<double>(ts.shape_cache().misses() - m0) / 300.0;
        m0 = ts.shape_cache().misses();
        for (const std::string& s : set) ts.layout_inner(s, p);
        second = static_cast<double>(ts.shape_cache().misses() - m0) / 300.0;
    }
    state.counters["miss_rate_first_frame"] = first;
    state.counters["miss_rate_second_frame"] = second;
}
BENCHMARK(BM_FrameAfterReshape)->Unit(benchmark::kMillisecond);

void BM_Labels300Cold(benchmark::State& state) {
    const std::vector<std::string> set = labels(300);
    const LayoutParams p = label_params();
    Typesetter ts = Typesetter::embedded_only();
    for (auto _ : state) {
        state.PauseTiming();
        ts.font_context_mut();  // empty cache, fonts already loaded
        state.ResumeTiming();
        for (const std::string& s : set) benchmark::DoNotOptimize(ts.layout_inner(s, p).width());
    }
}
BENCHMARK(BM_Labels300Cold)->Unit(benchmark::kMicrosecond);

void BM_Labels300Warm(benchmark::State& state) {
    const std::vector<std::string> set = labels(300);
    const LayoutParams p = label_params();
    Typesetter ts = Typesetter::embedded_only();
    for (const std::string& s : set) ts.layout_inner(s, p);
    for (auto _ : state)
        for (const std::string& s : set) benchmark::DoNotOptimize(ts.layout_inner(s, p).width());
}
BENCHMARK(BM_Labels300Warm)->Unit(benchmark::kMicrosecond);

// Creating a typesetter: with the system's fonts (fontconfig scan) and with the built-in ones.
void BM_TypesetterNew(benchmark::State& state) {
    for (auto _ : state) {
        Typesetter ts;
        benchmark::DoNotOptimize(ts.monospace_list().size());
    }
}
BENCHMARK(BM_TypesetterNew)->Unit(benchmark::kMillisecond);

void BM_TypesetterEmbeddedOnly(benchmark::State& state) {
    for (auto _ : state) {
        Typesetter ts = Typesetter::embedded_only();
        benchmark::DoNotOptimize(ts.monospace_list().size());
    }
}
BENCHMARK(BM_TypesetterEmbeddedOnly)->Unit(benchmark::kMillisecond);

// The per-thread label width, warm.
void BM_TextWidthWarm(benchmark::State& state) {
    pintra_text::text_width("calentar", 13);
    for (auto _ : state) benchmark::DoNotOptimize(pintra_text::text_width("cuadrante norte 42", 13));
}
BENCHMARK(BM_TextWidthWarm);

}  // namespace

BENCHMARK_MAIN();
