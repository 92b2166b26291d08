// vesk_bench_peak FILE STEP: loads and judges one picture in a process that
// holds nothing else, so that its peak memory is the loader's own.
// vesk_bench_peak --idle: the same process doing nothing, for the baseline.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "classify/classify.h"
#include "picture/picture.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) return 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk_bench_peak FILE STEP | --idle\n");
    return 2;
  }
  const int step = std::atoi(argv[2]);
  try {
    const vesk::LoadedPicture p = vesk::LoadPicture(argv[1], step);
    vesk::ClassifySettings settings;
    settings.accuracy_level = step;
    const vesk::Classification c =
        vesk::ClassifyPicture(settings, p.width, p.height, p.samples);
    std::printf("%s: %lld x %lld, %lld samples, %lld skin, m = %lld\n", argv[1],
                static_cast<long long>(p.width),
                static_cast<long long>(p.height),
                static_cast<long long>(c.samples),
                static_cast<long long>(c.skin_samples),
                static_cast<long long>(c.share_permille));
  } catch (const vesk::VeskError& e) {
    std::fprintf(stderr, "%s: error %d: %s\n", argv[1], e.number(), e.what());
    return 1;
  }
  return 0;
}
