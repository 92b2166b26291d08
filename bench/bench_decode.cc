// vesk_bench_decode TREE [--cpu N]: the decode-only loop over every picture
// file of a tree on one core, for run_bench.sh to time beside vesk-cli.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "decode_only.h"

int main(int argc, char** argv) {
  const char* root = nullptr;
  int cpu = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      cpu = std::atoi(argv[++i]);
    } else if (!root) {
      root = argv[i];
    } else {
      root = nullptr;
      break;
    }
  }
  if (!root) {
    std::fprintf(stderr, "usage: vesk_bench_decode TREE [--cpu N]\n");
    return 2;
  }
  const int pinned = vesk::bench::PinToOneCpu(cpu);
  const auto files = vesk::bench::ListPictureFiles(root);
  const double start = vesk::bench::Now();
  double megapixels = 0;
  int failed = 0;
  for (const auto& path : files) {
    const auto r = vesk::bench::DecodeOnly(path);
    if (!r.ok) ++failed;
    megapixels += static_cast<double>(r.width) * r.height / 1e6;
  }
  const double seconds = vesk::bench::Now() - start;
  std::printf(
      "decode-only: %zu files (%d not decodable), %.1f JPEG megapixels, "
      "%.3f s on CPU %d\n",
      files.size(), failed, megapixels, seconds, pinned);
  return 0;
}
