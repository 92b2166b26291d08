// vesk_bench_decode TREE [--cpu N] [--jobs N] [--no-pin] [--times FILE]
// [--files LIST]:
// the decode-only loop over every picture file of a tree, for run_bench.sh
// and jobs_bench.sh to time beside vesk-cli. With --jobs 1 (the default) it
// runs on one core, pinned (unless --no-pin); with more it shares the files
// among that many threads, unpinned: the speed-up the machine itself gives to
// the decoding at that moment, against which the program's speed-up can be
// read.
// --times writes each file's decoding seconds ("seconds<TAB>path" lines);
// --files decodes only the paths listed in LIST, one a line (a share of the
// tree, for one of several processes side by side).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "decode_only.h"

namespace {

struct Options {
  const char* root = nullptr;
  int cpu = -1;
  int jobs = 1;
  const char* times_file = nullptr;
  const char* list_file = nullptr;
  bool pin = true;
};

// False on a usage error.
bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      o.cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--jobs") == 0 && i + 1 < argc) {
      o.jobs = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--times") == 0 && i + 1 < argc) {
      o.times_file = argv[++i];
    } else if (std::strcmp(argv[i], "--no-pin") == 0) {
      o.pin = false;
    } else if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) {
      o.list_file = argv[++i];
    } else if (!o.root) {
      o.root = argv[i];
    } else {
      return false;
    }
  }
  return o.root != nullptr && o.jobs >= 1;
}

std::vector<std::filesystem::path> FilesOf(const Options& o) {
  if (o.list_file == nullptr) return vesk::bench::ListPictureFiles(o.root);
  std::vector<std::filesystem::path> files;
  std::ifstream list(o.list_file);
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) files.emplace_back(line);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!ParseOptions(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: vesk_bench_decode TREE [--cpu N] [--jobs N] "
                 "[--no-pin] [--times FILE] [--files LIST]\n");
    return 2;
  }
  const int jobs = o.jobs;
  const int pinned = jobs == 1 && o.pin ? vesk::bench::PinToOneCpu(o.cpu) : -1;
  const std::vector<std::filesystem::path> files = FilesOf(o);
  std::vector<double> seconds_of(files.size(), 0);
  const double start = vesk::bench::Now();
  std::atomic<size_t> next{0};
  std::atomic<int> failed{0};
  std::vector<double> megapixels(jobs, 0);
  std::vector<double> longest(jobs, 0);
  auto work = [&](int id) {
    for (size_t i; (i = next.fetch_add(1)) < files.size();) {
      const double t0 = vesk::bench::Now();
      const auto r = vesk::bench::DecodeOnly(files[i]);
      seconds_of[i] = vesk::bench::Now() - t0;
      longest[id] = std::max(longest[id], seconds_of[i]);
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
  if (jobs == 1 && o.pin) {
    std::printf("on CPU %d\n", pinned);
  } else if (jobs == 1) {
    std::printf("one thread, unpinned\n");
  } else {
    std::printf("%d threads\n", jobs);
  }
  if (o.times_file != nullptr) {
    std::ofstream out(o.times_file);
    for (size_t i = 0; i < files.size(); ++i) {
      out << seconds_of[i] << '\t' << files[i].string() << '\n';
    }
  }
  return 0;
}
