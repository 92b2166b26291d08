// vesk_bench_load: the cost of loading and judging one picture on one core,
// side by side with what the same work costs at its physical limit and done
// the plain way. Every figure comes from the same files in the same run:
//   (a) the program's loading and judging of one picture, as a run does it
//       (LoadAndJudge: the grid rows tallied as they are decoded), at grid
//       steps 1, 10 and 40;
//   (b) decode-only: libjpeg-turbo's default decode of each JPEG into a
//       strip buffer, pixels thrown away; for a BMP, reading the whole file;
//   (c) djpeg -outfile /dev/null started once per JPEG (process start
//       included);
//   (d) a plain full-frame decode: QImageReader with no allocation limit,
//       then QImage::pixel at every grid point of step 10, then the same
//       classifier.
// The same over the camera-like photographs of make_photos.py (photos/),
// when they are there. Then the peak memory of the loader on the
// 100-megapixel pictures, each in a child process of its own.
//
// Usage: vesk_bench_load [--rounds N] [--cpu N] [--no-memory] CORPUS
// CORPUS is the folder make_corpus.py wrote (it holds load/ and big/, and
// photos/ once make_photos.py has run).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "decode_only.h"
#ifdef VESK_BENCH_HAVE_LOADER
#include "base/error.h"
#include "classify/classify.h"
#include "picture/picture.h"
#include "run/load_and_judge.h"
#endif

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

constexpr double kMemoryTargetMb = 32;

#ifdef VESK_BENCH_HAVE_LOADER
std::string VerdictOrError(const PictureOutcome& outcome) {
  if (outcome.error) return "error " + std::to_string(outcome.error->number);
  return VerdictName(outcome.classification->verdict);
}

std::string Judge(int64_t width, int64_t height,
                  const std::vector<Rgb>& samples, int step) {
  ClassifySettings settings;
  settings.accuracy_level = step;
  try {
    return VerdictName(
        ClassifyPicture(settings, width, height, samples).verdict);
  } catch (const VeskError& e) {
    return "error " + std::to_string(e.number());
  }
}

// What a run's worker does with one picture at this step.
std::string RunLoadAndJudge(const fs::path& path, int step) {
  ClassifySettings settings;
  settings.accuracy_level = step;
  return VerdictOrError(LoadAndJudge(path, settings));
}
#endif

std::string QtFullFrame(const fs::path& path, int step) {
  QImageReader reader(QString::fromStdString(path.string()));
  const QImage image = reader.read();
  if (image.isNull()) return "error";
#ifdef VESK_BENCH_HAVE_LOADER
  std::vector<Rgb> samples;
  samples.reserve(size_t((image.width() + step - 1) / step) *
                  ((image.height() + step - 1) / step));
  for (int y = 0; y < image.height(); y += step) {
    for (int x = 0; x < image.width(); x += step) {
      const QRgb c = image.pixel(x, y);
      samples.push_back(Rgb{static_cast<uint8_t>(qRed(c)),
                            static_cast<uint8_t>(qGreen(c)),
                            static_cast<uint8_t>(qBlue(c))});
    }
  }
  return Judge(image.width(), image.height(), samples, step);
#else
  unsigned sum = 0;
  for (int y = 0; y < image.height(); y += step) {
    for (int x = 0; x < image.width(); x += step) sum += image.pixel(x, y);
  }
  return sum == 1 ? "one" : "read";
#endif
}

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  double max_rss_mb = 0;
};

// Starts a program and waits for it. With `measure`, the program runs under
// GNU time, whose own small process forks it: the peak memory of a child
// spawned straight from this large process would include this process's own
// peak, which the kernel carries over into the child's figure at exec.
ChildResult RunChild(std::vector<std::string> args, bool quiet,
                     bool measure = false) {
  const std::string rss_file =
      "/tmp/vesk_bench_rss." + std::to_string(getpid());
  if (measure) {
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", rss_file});
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  ChildResult result;
  std::fflush(stdout);
  const double start = Now();
  pid_t pid;
  const int rc =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return result;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return result;
  result.seconds = Now() - start;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (measure) {
    if (std::FILE* f = std::fopen(rss_file.c_str(), "r")) {
      long kb = 0;
      // GNU time writes a line about a non-zero exit status first.
      char line[256];
      while (std::fgets(line, sizeof line, f)) kb = std::atol(line);
      std::fclose(f);
      result.max_rss_mb = kb / 1024.0;
    }
    std::remove(rss_file.c_str());
  }
  return result;
}

enum Method {
  kLoad1,
  kLoad10,
  kLoad40,
  kDecodeOnly,
  kDjpeg,
  kQt,
  kMethodCount
};
const char* const kMethodTitle[kMethodCount] = {"(a) step 1",  "(a) step 10",
                                                "(a) step 40", "(b) decode",
                                                "(c) djpeg",   "(d) Qt"};
// The targets of (a)/(b), for the JPEGs and for all files.
constexpr int kStep[kMethodCount] = {1, 10, 40, 0, 0, 0};
constexpr double kTarget[kMethodCount] = {1.3, 0.9, 0.75, 0, 0, 0};
constexpr Method kLoads[] = {kLoad1, kLoad10, kLoad40};

struct Entry {
  fs::path path;
  std::string category;
  FileKind kind;
  int64_t width = 0;
  int64_t height = 0;
};

struct Options {
  int rounds = 3;
  int cpu = -1;
  bool memory = true;
  fs::path corpus;
};

std::string RunMethod(Method m, const Entry& e, const std::string& djpeg) {
  switch (m) {
#ifdef VESK_BENCH_HAVE_LOADER
    case kLoad1:
    case kLoad10:
    case kLoad40:
      return RunLoadAndJudge(e.path, kStep[m]);
#else
    case kLoad1:
    case kLoad10:
    case kLoad40:
      return "";
#endif
    case kDecodeOnly:
      return DecodeOnly(e.path).ok ? "ok" : "error";
    case kDjpeg:
      if (e.kind != FileKind::kJpeg) return "";
      return RunChild({djpeg, "-outfile", "/dev/null", e.path.string()}, true)
                     .ok
                 ? "ok"
                 : "error";
    case kQt:
      return QtFullFrame(e.path, 10);
    case kMethodCount:
      break;
  }
  return "";
}

bool Applies(Method m, const Entry& e) {
#ifndef VESK_BENCH_HAVE_LOADER
  if (m == kLoad1 || m == kLoad10 || m == kLoad40) return false;
#endif
  return m != kDjpeg || e.kind == FileKind::kJpeg;
}

// Other work on the machine moves every figure; the load average says how
// much there was.
void PrintLoad(const char* when) {
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) {
      std::printf("load average %s the timing: %s", when, line);
    }
    std::fclose(f);
  }
}

void PrintRatio(const std::string& what, double a, double b, double target) {
  if (a <= 0 || b <= 0) return;
  const double r = a / b;
  std::printf("  %-40s %6.3f  (target <= %.2f: %s)\n", what.c_str(), r, target,
              r <= target ? "met" : "MISSED");
}

// The pictures of `dir`, each with its category (its subfolder, or `flat`
// when it lies in `dir` itself), kind and size.
std::vector<Entry> ListEntries(const fs::path& dir, const std::string& flat) {
  std::vector<Entry> entries;
  for (const auto& path : ListPictureFiles(dir)) {
    Entry e;
    e.path = path;
    e.category = fs::relative(path.parent_path(), dir).string();
    if (e.category == ".") e.category = flat;
    e.kind = SniffFile(path);
    // Warms the page cache and learns the size outside the timing.
    ReadFileDiscard(path);
    if (e.kind == FileKind::kJpeg) {
      const DecodeResult r = DecodeJpegDiscard(path);
      e.width = r.width;
      e.height = r.height;
    } else {
      QImageReader reader(QString::fromStdString(path.string()));
      e.width = reader.size().width();
      e.height = reader.size().height();
    }
    entries.push_back(e);
  }
  return entries;
}

// The categories in the order of their first files.
std::vector<std::string> CategoriesOf(const std::vector<Entry>& entries) {
  std::vector<std::string> categories;
  for (const auto& e : entries) {
    if (std::find(categories.begin(), categories.end(), e.category) ==
        categories.end()) {
      categories.push_back(e.category);
    }
  }
  return categories;
}

size_t CategoryIndex(const std::vector<std::string>& categories,
                     const std::string& category) {
  return static_cast<size_t>(
      std::find(categories.begin(), categories.end(), category) -
      categories.begin());
}

// One untimed call of each method loads what it loads once per process
// (Qt's image plugins, the dynamic linker's work for djpeg).
void WarmUp(const std::vector<Entry>& entries, const std::string& djpeg) {
  for (int m = 0; m < kMethodCount; ++m) {
    for (const auto& e : entries) {
      if (Applies(Method(m), e)) {
        RunMethod(Method(m), e, djpeg);
        break;
      }
    }
  }
}

struct Timings {
  // seconds[method][category][round]; the total per round is kept apart so
  // that its best round is a real round, not a sum of best categories.
  std::vector<std::vector<std::vector<double>>> seconds;
  std::vector<std::vector<double>> total;
  std::map<fs::path, std::string> verdict_loader, verdict_qt;
  int failures[kMethodCount] = {};
};

Timings TimeRounds(const std::vector<Entry>& entries,
                   const std::vector<std::string>& categories,
                   const Options& opt, const std::string& djpeg) {
  const auto rounds = static_cast<size_t>(opt.rounds);
  Timings t;
  t.seconds.assign(kMethodCount,
                   std::vector<std::vector<double>>(
                       categories.size(), std::vector<double>(rounds, 0)));
  t.total.assign(kMethodCount, std::vector<double>(rounds, 0));
  for (size_t round = 0; round < rounds; ++round) {
    for (const auto& e : entries) {
      const size_t c = CategoryIndex(categories, e.category);
      // The methods take turns on each file, so that each finds the same
      // state of caches and clocks.
      for (int m = 0; m < kMethodCount; ++m) {
        if (!Applies(Method(m), e)) continue;
        const double start = Now();
        const std::string out = RunMethod(Method(m), e, djpeg);
        const double seconds = Now() - start;
        t.seconds[m][c][round] += seconds;
        t.total[m][round] += seconds;
        if (round == 0) {
          if (out.rfind("error", 0) == 0) ++t.failures[m];
          if (m == kLoad10) t.verdict_loader[e.path] = out;
          if (m == kQt) t.verdict_qt[e.path] = out;
        }
      }
    }
    std::fprintf(stderr, "round %zu of %zu done\n", round + 1, rounds);
  }
  return t;
}

double BestOf(const std::vector<double>& v) {
  return *std::min_element(v.begin(), v.end());
}

// The best round of each method, per category and over all files.
struct BestRounds {
  std::vector<std::vector<double>> category;  // [method][category]
  double total[kMethodCount] = {};
};

// Prints a line per category and the total; returns the figures printed.
BestRounds PrintTable(const std::vector<Entry>& entries,
                      const std::vector<std::string>& categories,
                      const Timings& t) {
  const size_t nc = categories.size();
  std::printf("\n%-18s %5s %7s", "category", "files", "MPix");
  for (const char* title : kMethodTitle) std::printf(" %11s", title);
  std::printf("   (milliseconds)\n");
  BestRounds best;
  best.category.assign(kMethodCount, std::vector<double>(nc));
  for (size_t c = 0; c < nc; ++c) {
    int files = 0;
    double mp = 0;
    for (const auto& e : entries) {
      if (e.category != categories[c]) continue;
      ++files;
      mp += double(e.width) * e.height / 1e6;
    }
    std::printf("%-18s %5d %7.1f", categories[c].c_str(), files, mp);
    for (int m = 0; m < kMethodCount; ++m) {
      best.category[m][c] = BestOf(t.seconds[m][c]);
      if (best.category[m][c] > 0) {
        std::printf(" %11.1f", best.category[m][c] * 1e3);
      } else {
        std::printf(" %11s", "n/a");
      }
    }
    std::printf("\n");
  }
  double all_mp = 0;
  for (const auto& e : entries) all_mp += double(e.width) * e.height / 1e6;
  std::printf("%-18s %5zu %7.1f", "total", entries.size(), all_mp);
  for (int m = 0; m < kMethodCount; ++m) {
    best.total[m] = BestOf(t.total[m]);
    std::printf(" %11.1f", best.total[m] * 1e3);
  }
  std::printf(
      "\n(c) covers the JPEGs only (djpeg reads no BMP) and includes "
      "starting a process per file;\n(b) for a BMP is a read of the "
      "whole file; (d) reads the grid of step 10.\n");
  for (int m = 0; m < kMethodCount; ++m) {
    if (t.failures[m]) {
      std::printf("%s: %d files failed\n", kMethodTitle[m], t.failures[m]);
    }
  }
  return best;
}

void PrintRatios(const std::vector<Entry>& entries,
                 const std::vector<std::string>& categories,
                 const BestRounds& best) {
  const size_t nc = categories.size();
  const auto& by_c = best.category;
  std::printf("\nratios to decode-only (b):\n");
  for (Method m : kLoads) {
    PrintRatio("(a)/(b) step " + std::to_string(kStep[m]) + ", all files",
               best.total[m], best.total[kDecodeOnly], kTarget[m]);
  }
  // The JPEG categories alone: the loader reads only the rows a BMP needs,
  // so BMPs could hide a slow JPEG path in the totals.
  std::vector<bool> jpeg_only(nc, true);
  for (const auto& e : entries) {
    if (e.kind != FileKind::kJpeg) {
      jpeg_only[CategoryIndex(categories, e.category)] = false;
    }
  }
  for (Method m : kLoads) {
    double a = 0, b = 0;
    for (size_t c = 0; c < nc; ++c) {
      if (jpeg_only[c]) {
        a += by_c[m][c];
        b += by_c[kDecodeOnly][c];
      }
    }
    PrintRatio("(a)/(b) step " + std::to_string(kStep[m]) + ", JPEG categories",
               a, b, kTarget[m]);
  }
  for (size_t c = 0; c < nc; ++c) {
    for (Method m : kLoads) {
      PrintRatio(
          "(a)/(b) step " + std::to_string(kStep[m]) + ", " + categories[c],
          by_c[m][c], by_c[kDecodeOnly][c], kTarget[m]);
    }
  }
  if (best.total[kDecodeOnly] > 0) {
    double jpeg_b = 0, jpeg_c = 0;
    for (size_t c = 0; c < nc; ++c) {
      if (by_c[kDjpeg][c] > 0) {
        jpeg_b += by_c[kDecodeOnly][c];
        jpeg_c += by_c[kDjpeg][c];
      }
    }
    if (jpeg_b > 0) {
      std::printf("  %-40s %6.3f\n", "(c)/(b) JPEGs", jpeg_c / jpeg_b);
    }
    std::printf("  %-40s %6.3f\n", "(d)/(b) all files",
                best.total[kQt] / best.total[kDecodeOnly]);
  }
}

void PrintVerdictDifferences(const Timings& t) {
#ifdef VESK_BENCH_HAVE_LOADER
  int differ = 0;
  for (const auto& [path, v] : t.verdict_loader) {
    const auto qt = t.verdict_qt.find(path);
    const std::string qt_verdict = qt == t.verdict_qt.end() ? "" : qt->second;
    if (qt_verdict != v) {
      ++differ;
      std::printf("  verdicts differ: %s: loader %s, Qt %s\n", path.c_str(),
                  v.c_str(), qt_verdict.c_str());
    }
  }
  std::printf(
      "verdicts at step 10, loader against Qt full frame: %d of %zu "
      "differ\n",
      differ, t.verdict_loader.size());
#else
  (void)t;
#endif
}

// Times every method over the pictures of `dir` (by subfolder, or as one
// category named `flat` when the files lie in `dir` itself) and prints the
// table and the ratios. False when there are no pictures.
bool MeasureFolder(const fs::path& dir, const std::string& flat,
                   const Options& opt, int cpu, const std::string& djpeg) {
  const std::vector<Entry> entries = ListEntries(dir, flat);
  if (entries.empty()) return false;
  const std::vector<std::string> categories = CategoriesOf(entries);
  WarmUp(entries, djpeg);
  std::printf(
      "\nvesk_bench_load: %zu files in %s, pinned to CPU %d, best of %d "
      "rounds\n",
      entries.size(), dir.c_str(), cpu, opt.rounds);
  PrintLoad("before");
#ifndef VESK_BENCH_HAVE_LOADER
  std::printf("(a) not measured: vesk_run was not built\n");
#endif
  const Timings t = TimeRounds(entries, categories, opt, djpeg);
  PrintLoad("after");
  const BestRounds best = PrintTable(entries, categories, t);
  PrintRatios(entries, categories, best);
  PrintVerdictDifferences(t);
  return true;
}

int Main(const Options& opt) {
  const fs::path big_dir = opt.corpus / "big";
  const fs::path self_dir = fs::read_symlink("/proc/self/exe").parent_path();
  const std::string djpeg = "/usr/bin/djpeg";
  const int cpu = PinToOneCpu(opt.cpu);
  if (!MeasureFolder(opt.corpus / "load", "load", opt, cpu, djpeg)) {
    std::fprintf(stderr, "no pictures in %s/load: run make_corpus.py first\n",
                 opt.corpus.c_str());
    return 2;
  }
  if (!MeasureFolder(opt.corpus / "photos", "photos", opt, cpu, djpeg)) {
    std::printf("\n(no camera-like photographs: run make_photos.py)\n");
  }

  if (!opt.memory) return 0;
  std::printf(
      "\npeak memory (max RSS of a child process that handles one "
      "picture):\n");
  const std::string peak = (self_dir / "vesk_bench_peak").string();
  const std::string decode = (self_dir / "vesk_bench_decode").string();
  const std::string self = (self_dir / "vesk_bench_load").string();
  const bool have_peak = fs::exists(peak);
  if (have_peak) {
    const ChildResult idle = RunChild({peak, "--idle"}, true, true);
    std::printf("  %-44s %8.1f MB\n", "vesk_bench_peak doing nothing",
                idle.max_rss_mb);
  }
  for (const auto& path : ListPictureFiles(big_dir)) {
    const std::string name = path.filename().string();
    for (int step : {10, 40}) {
      if (!have_peak) break;
      const ChildResult r =
          RunChild({peak, path.string(), std::to_string(step)}, true, true);
      std::printf(
          "  %-44s %8.1f MB  %6.2f s  (target < %.0f MB: %s)\n",
          ("loader, " + name + ", step " + std::to_string(step)).c_str(),
          r.max_rss_mb, r.seconds, kMemoryTargetMb,
          r.ok && r.max_rss_mb < kMemoryTargetMb ? "met" : "MISSED");
    }
    // The same picture through the plain ways, for scale.
    const fs::path one = opt.corpus / "tmp-one-file";
    fs::remove_all(one);
    fs::create_directories(one);
    fs::create_symlink(path, one / name);
    const ChildResult d = RunChild({decode, one.string()}, true, true);
    fs::remove_all(one);
    std::printf("  %-44s %8.1f MB  %6.2f s\n",
                ("decode-only (b), " + name).c_str(), d.max_rss_mb, d.seconds);
    const ChildResult q =
        RunChild({self, "--qt-child", path.string()}, true, true);
    std::printf("  %-44s %8.1f MB  %6.2f s\n",
                ("Qt full frame (d), " + name).c_str(), q.max_rss_mb,
                q.seconds);
  }
  if (!have_peak) {
    std::printf("  loader not measured: vesk_bench_peak was not built\n");
  }
  return 0;
}

}  // namespace
}  // namespace vesk::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A plain full-frame decoder is allowed any size, as (d) asks.
  QImageReader::setAllocationLimit(0);
  if (argc == 3 && std::strcmp(argv[1], "--qt-child") == 0) {
    return vesk::bench::QtFullFrame(argv[2], 10) == "error" ? 1 : 0;
  }
  vesk::bench::Options opt;
  bool bad = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      opt.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--cpu") == 0 && i + 1 < argc) {
      opt.cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--no-memory") == 0) {
      opt.memory = false;
    } else if (opt.corpus.empty() && argv[i][0] != '-') {
      opt.corpus = argv[i];
    } else {
      bad = true;
    }
  }
  if (bad || opt.corpus.empty()) {
    std::fprintf(stderr,
                 "usage: vesk_bench_load [--rounds N] [--cpu N] [--no-memory] "
                 "CORPUS\n");
    return 2;
  }
  return vesk::bench::Main(opt);
}
