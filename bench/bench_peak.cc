// vesk_bench_peak FILE STEP: loads and judges one picture as a run's worker
// does (LoadAndJudge), in a process that holds nothing else, so that its
// peak memory is the loader's own.
// vesk_bench_peak --idle: the same process doing nothing, for the baseline.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/error.h"
#include "classify/classify.h"
#include "run/load_and_judge.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) return 0;
  if (argc != 3) {
    std::fprintf(stderr, "usage: vesk_bench_peak FILE STEP | --idle\n");
    return 2;
  }
  vesk::ClassifySettings settings;
  settings.accuracy_level = std::atoi(argv[2]);
  const vesk::PictureOutcome outcome = vesk::LoadAndJudge(argv[1], settings);
  if (outcome.error) {
    std::fprintf(stderr, "%s: error %d: %s\n", argv[1], outcome.error->number,
                 outcome.error->message.c_str());
    return 1;
  }
  const vesk::Classification& c = *outcome.classification;
  std::printf("%s: %lld x %lld, %lld samples, %lld skin, m = %lld\n", argv[1],
              static_cast<long long>(outcome.width),
              static_cast<long long>(outcome.height),
              static_cast<long long>(c.samples),
              static_cast<long long>(c.skin_samples),
              static_cast<long long>(c.share_permille));
  return 0;
}
