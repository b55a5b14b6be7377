// Unpacker and packer speed on the reference vectors.
// Unpack: bytes/s of output. Pack: bytes/s of input, with the stream size and
// its ratio to the best reference stream as counters (wall-clock time; the
// packer runs on the calling thread only).

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/payload.h"

namespace {

// Times cl::image::unpack and cl::image::pack_stream on files that load reads whole, by a path
// relative to the working directory. A file that can't be opened comes back as an empty vector, so
// both benchmarks check the size and skip before their timed loops. File reading, and for
// unpacking the output allocation too, stays outside the timing.
std::vector<uint8_t> load(const std::string& name) {
  std::ifstream f("../shared/vectors/lz/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void BM_Unpack(benchmark::State& state, const char* file) {
  const std::vector<uint8_t> z = load(file);
  // The first 8 bytes are a header and the stream follows. In a shorter file the read at offset 4
  // would run past the end and z.size() - 8 would wrap round.
  if (z.size() < 8) {
    state.SkipWithError("reference vector missing (run from the project root)");
    return;
  }
  uint32_t n;
  std::memcpy(&n, z.data() + 4, 4);
  std::vector<uint8_t> out(n);
  for (auto _ : state) {
    const int64_t r = cl::image::unpack(z.data() + 8, z.size() - 8, out.data(), n);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

void BM_Pack(benchmark::State& state, const char* file, double best) {
  const std::vector<uint8_t> in = load(file);
  if (in.empty()) {
    state.SkipWithError("reference input missing (run from the project root)");
    return;
  }
  size_t size = 0;
  for (auto _ : state) {
    // A new vector is made and freed in every pass, so that cost is part of the timing.
    const std::vector<uint8_t> s = cl::image::pack_stream(in.data(), in.size());
    size = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
  state.counters["stream_bytes"] = double(size);
  // Below 1 the stream is smaller than the reference: for zeros.in, with a best of 8 bytes, a
  // 9-byte stream gives 1.125.
  state.counters["vs_best"] = double(size) / best;
  state.counters["ratio"] = double(size) / double(in.size());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Unpack, text10, "text.10.zeva");
BENCHMARK_CAPTURE(BM_Unpack, elf10, "elf.10.zeva");
BENCHMARK_CAPTURE(BM_Unpack, zeros10, "zeros.10.zeva");
BENCHMARK_CAPTURE(BM_Pack, text, "text.in", 21918.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pack, elf, "elf.in", 166891.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pack, png, "png.in", 31093.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pack, zeros, "zeros.in", 8.0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Pack, random, "random.in", 73727.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Pack, pattern, "pattern.in", 801.0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
