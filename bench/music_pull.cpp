// Cost of one second of music from the built-in libraries, as the audio
// callback pulls it (1024-frame buffers). Must stay far below real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/run.h"
#include "music/music.h"
#include "platform/platform.h"

namespace {

// Measures how fast music is rendered: each timed pass pulls blocks of 1024 frames until at least
// one second is covered. start loads a tune into the shared cl::run() state on a newly initialised
// platform, then toggles music; image, settings and size are put in place before that toggle.
// pull_second toggles again, resets and shuts down, so the next benchmark sets everything up anew.
bool start(const std::string& path, int32_t kind) {
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> tune((std::istreambuf_iterator<char>(f)), {});
  // Leaves before plat::init, so for a missing file the caller's early return has nothing to shut
  // down.
  if (tune.empty()) return false;
  cl::plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  cl::plat::init(o);
  cl::music::reset();
  cl::run().image = cl::image::blank();
  cl::run().settings = cl::Settings{};
  cl::run().settings.sw.music = 1;
  cl::run().settings.screen_mode = 1;
  cl::run().settings.player_kind = kind;
  cl::run().settings.music_size = int32_t(tune.size());
  cl::run().image.put(cl::image::Block::MUS, 16, tune.data(), tune.size());
  cl::music::toggle();
  return cl::music::running();
}

void pull_second(benchmark::State& state, const char* path, int32_t kind) {
  if (!start(path, kind)) {
    state.SkipWithError("test data missing (run from the project root)");
    return;
  }
  cl::plat::AudioPull pull = cl::music::offline_pull();
  std::vector<int16_t> buf(1024 * 2);
  for (auto _ : state) {
    // Rounds up to whole buffers: a rate of 44100 would take 44 pulls, or 45056 frames.
    for (int done = 0; done < cl::plat::kAudioRate; done += 1024) pull(buf.data(), 1024);
    benchmark::DoNotOptimize(buf.data());
  }
  // A pass is one second of music, so passes per second is the speed against real time: 200 passes
  // in 0.5 s give 400.
  state.counters["x_realtime"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  cl::music::toggle();
  cl::music::reset();
  cl::plat::shutdown();
}

void BM_Module32Channels(benchmark::State& s) {
  pull_second(s, "../shared/testdata/music/gd-giirm.s3m", 0);
}
void BM_Module4Channels(benchmark::State& s) {
  pull_second(s, "../shared/testdata/music/high-score.mod", 0);
}
void BM_SidTune(benchmark::State& s) {
  pull_second(s, "../shared/testdata/music/sid/hermit_demo-example.sid", 3);
}

}  // namespace

BENCHMARK(BM_Module32Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Module4Channels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SidTune)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
