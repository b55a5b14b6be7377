// Start-up of the player as a user sees it: a fresh process that renders the
// default demo's first frame (`copperline render --frames 1`), from exec to
// exit, with the child's peak resident memory. The second case hides
// libopenmpt (COPPERLINE_HIDE_LIBS) to show what loading the music costs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"

namespace {

// Runs the player once; returns its peak resident memory in KiB, or -1.
long run_player(const std::string& out, bool hide_music) {
  std::vector<std::string> args = {COPPERLINE_BIN_PATH, "render", "--frames", "1", "--out", out};
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("COPPERLINE_HIDE_LIBS=", 0) != 0) env_text.emplace_back(*e);
  if (hide_music) env_text.emplace_back("COPPERLINE_HIDE_LIBS=libopenmpt.so.0");
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  return bench::run_child(std::move(args), envp.data());
}

void BM_ProcessRendersFirstFrame(benchmark::State& state) {
  const bool hide_music = state.range(0) != 0;
  const std::string out = "/tmp/copperline-bench-startup-" + std::to_string(::getpid()) + ".png";
  long rss = 0;
  for (auto _ : state) {
    rss = run_player(out, hide_music);
    if (rss < 0) {
      state.SkipWithError("the player failed");
      break;
    }
  }
  ::unlink(out.c_str());
  state.counters["maxrss_MiB"] = double(rss) / 1024.0;
  state.SetLabel(hide_music ? "libopenmpt hidden" : "as installed");
}
BENCHMARK(BM_ProcessRendersFirstFrame)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
