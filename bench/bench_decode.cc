// vesk_bench_decode TREE [--cpu N] [--jobs N]: the decode-only loop over
// every picture file of a tree, for run_bench.sh to time beside vesk-cli.
// With --jobs 1 (the default) it runs on one core, pinned; with more it
// shares the files among that many threads, unpinned: the speed-up the
// machine itself gives to the decoding at that moment, against which the
// program's speed-up can be read.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode_only.h"

int main(int argc, char** argv) {
  const char* root = nullptr;
  int cpu = -1;
  int jobs = 1;
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      jobs = std::atoi(argv[++i]);
    } else if (!root) {
      root = argv[i];
    } else {
      bad = true;
    }
  }
  if (!root || bad || jobs < 1) {
    std::fprintf(stderr,
                 "usage: vesk_bench_decode TREE [--cpu N] [--jobs N]\n");
    return 2;
  }
  const int pinned = jobs == 1 ? vesk::bench::PinToOneCpu(cpu) : -1;
  const auto files = vesk::bench::ListPictureFiles(root);
  const double start = vesk::bench::Now();
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<double> megapixels(jobs, 0);
  std::vector<double> longest(jobs, 0);
  auto work = [&](int id) {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      const double t0 = vesk::bench::Now();
      const auto r = vesk::bench::DecodeOnly(files[i]);
      longest[id] = std::max(longest[id], vesk::bench::Now() - t0);
      if (!r.ok) ++failed;
      megapixels[id] += static_cast<double>(r.width) * r.height / 1e6;
    }
  };
  std::vector<std::thread> threads;
  for (int id = 1; id < jobs; ++id) threads.emplace_back(work, id);
  work(0);
  for (auto& t : threads) t.join();
  const double seconds = vesk::bench::Now() - start;
  double total_mp = 0;
  for (double mp : megapixels) total_mp += mp;
  const double slowest = *std::max_element(longest.begin(), longest.end());
  std::printf(
      "decode-only: %zu files (%d not decodable), %.1f JPEG megapixels, "
      "%.3f s, slowest file %.3f s, ",
      files.size(), failed.load(), total_mp, seconds, slowest);
  if (jobs == 1) {
    std::printf("on CPU %d\n", pinned);
  } else {
    std::printf("%d threads\n", jobs);
  }
  return 0;
}
