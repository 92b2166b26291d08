// The tuning window's figures, each beside its reference in one run:
//   1. the pass (listing, every picture decoded once on N workers into its
//      counts at every PermitLevel and a thumbnail) against `vesk-cli
//      --dry-run --quiet --jobs N` on the same tree (target at most 1.1x);
//   2. re-judging 50,000 pictures after a change of the levels: the
//      verdicts and counts, the grid's order for each sort, and the grid
//      itself (model, layout and a painted viewport) (target under 20 ms);
//   3. the memory of the judged data for 50,000 pictures (target at most
//      1 KB a picture) and of the thumbnail cache filled past its bound.
// Figures only: nothing here fails on a timing.
//
// Usage: vesk_bench_tune [--cli VESK_CLI] [--jobs N] [--rounds N]
//                        [--accuracy N] [TREE]
// Without TREE (or --cli) only parts 2 and 3 run.
#include <malloc.h>

#include <QApplication>
#include <QListView>
#include <QProcess>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tune/grid_delegate.h"
#include "tune/judged_list.h"
#include "tune/picture_model.h"
#include "tune/thumbnail_cache.h"
#include "tune/tune_pass.h"

namespace {

using Clock = std::chrono::steady_clock;
using vesk::tune::JudgedList;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

size_t HeapInUse() { return mallinfo2().uordblks; }

struct Figures {
  double best = 1e300;
  double sum = 0;
  int count = 0;
  void Add(double v) {
    best = std::min(best, v);
    sum += v;
    ++count;
  }
  double mean() const { return count ? sum / count : 0; }
};

double TimePass(const std::string& tree, int accuracy, int jobs,
                int64_t* pictures) {
  const auto start = Clock::now();
  vesk::tune::TunePass pass(std::filesystem::path(tree), accuracy, jobs,
                            vesk::tune::GridDelegate::ThumbnailSize());
  std::vector<vesk::tune::TunePass::Result> taken;
  // Taken over as the window takes them, so that results do not pile up.
  while (!pass.finished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto& r : pass.TakeResults()) taken.push_back(std::move(r));
  }
  for (auto& r : pass.TakeResults()) taken.push_back(std::move(r));
  const double seconds = Since(start);
  *pictures = static_cast<int64_t>(taken.size());
  return seconds;
}

double TimeCli(const std::string& cli, const std::string& tree, int accuracy,
               int jobs) {
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.setStandardOutputFile(QProcess::nullDevice());
  const auto start = Clock::now();
  process.start(
      QString::fromStdString(cli),
      {"--dry-run", "--quiet", "--jobs", QString::number(jobs), "--accuracy",
       QString::number(accuracy), QString::fromStdString(tree),
       QStringLiteral("/tmp/vesk-bench-tune-never-made")});
  process.waitForFinished(-1);
  return Since(start);
}

// 50,000 pictures in 100 folders as a camera names them, of common sizes,
// skin shares rising with the level as real counts do; a few thumbnails,
// banners and broken files among them.
vesk::tune::TreeListing SyntheticListing(int64_t count) {
  vesk::tune::TreeListing listing;
  listing.target = "/pictures";
  listing.folders.Append("/pictures/");
  for (int f = 1; f <= 100; ++f) {
    char name[64];
    std::snprintf(name, sizeof name, "/pictures/2023-%02d-%02d holiday",
                  f / 28 + 1, f % 28 + 1);
    listing.folders.Append(name);
  }
  std::mt19937 random(12345);
  const int sizes[][2] = {{4032, 3024}, {6000, 4000}, {1920, 1080},
                          {3024, 4032}, {800, 600},   {120, 90},
                          {1200, 200}};
  for (int64_t i = 0; i < count; ++i) {
    vesk::tune::TunePicture p;
    p.folder = static_cast<int32_t>(1 + i % 100);
    char name[64];
    std::snprintf(name, sizeof name, "IMG_2023%04d_%06d.jpg",
                  static_cast<int>(i % 1231), static_cast<int>(i));
    p.name = name;
    p.judged = true;
    if (random() % 200 == 0) {
      p.data.load_error = vesk::Failure{481, "no loadable picture: bench"};
    } else {
      const auto& size = sizes[random() % 7];
      p.data.loaded = true;
      p.data.width = size[0];
      p.data.height = size[1];
      p.data.accuracy_level = 10;
      p.data.file_bytes = int64_t{size[0]} * size[1] / 4;
      p.data.samples =
          int64_t{(size[0] - 1) / 10 + 1} * ((size[1] - 1) / 10 + 1);
      double share = std::uniform_real_distribution<double>(0, 0.08)(random);
      for (int k = 0; k < vesk::kPermitLevelCount; ++k) {
        share += std::uniform_real_distribution<double>(0, 0.02)(random);
        p.data.skin[k] = std::min<int64_t>(
            p.data.samples, static_cast<int64_t>(share * p.data.samples));
      }
    }
    listing.pictures.push_back(std::move(p));
  }
  listing.total_files = count + 300;
  return listing;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void RejudgeFigures(int64_t count) {
  std::printf("\n2. Re-judging %lld pictures after a change of the levels\n",
              static_cast<long long>(count));
  JudgedList list(SyntheticListing(count));
  vesk::ClassifySettings settings;
  list.Rejudge(settings);

  // The grid as the window has it, painted offscreen.
  vesk::tune::ThumbnailCache cache(size_t{64} << 20);
  const JudgedList* shown = &list;
  vesk::tune::PictureModel model;
  QListView view;
  view.setViewMode(QListView::ListMode);
  view.setFlow(QListView::LeftToRight);
  view.setWrapping(true);
  view.setResizeMode(QListView::Adjust);
  view.setUniformItemSizes(true);
  view.setModel(&model);
  view.setItemDelegate(new vesk::tune::GridDelegate(
      &shown, &cache, [](int64_t) {}, &view));
  view.resize(800, 700);
  view.show();
  model.SetList(&list);
  model.SetOrder(
      list.ViewOrder(vesk::tune::SortKey::kName, vesk::tune::Filter::kAll));
  QApplication::processEvents();

  const struct {
    const char* name;
    vesk::tune::SortKey key;
    vesk::tune::Filter filter;
  } orders[] = {
      {"by name", vesk::tune::SortKey::kName, vesk::tune::Filter::kAll},
      {"by share", vesk::tune::SortKey::kShare, vesk::tune::Filter::kAll},
      {"by doubt", vesk::tune::SortKey::kDoubt, vesk::tune::Filter::kAll},
      {"skin only, by share", vesk::tune::SortKey::kShare,
       vesk::tune::Filter::kSkin},
  };
  std::printf("  %-22s %10s %10s %10s %10s   (median / worst, ms)\n", "order",
              "verdicts", "order", "grid", "total");
  for (const auto& o : orders) {
    std::vector<double> judge, order, grid, total;
    // A drag of PermitLevel over its range and back, then of DetermineLevel.
    std::vector<std::pair<int, int>> steps;
    for (int p = 5; p <= 20; ++p) steps.emplace_back(p, 5);
    for (int p = 19; p >= 5; --p) steps.emplace_back(p, 5);
    for (int d = 1; d <= 20; ++d) steps.emplace_back(15, d);
    for (const auto& [permit, determine] : steps) {
      settings.permit_level = permit;
      settings.determine_level = determine;
      const auto t0 = Clock::now();
      list.Rejudge(settings);
      const auto t1 = Clock::now();
      std::vector<int32_t> rows = list.ViewOrder(o.key, o.filter);
      const auto t2 = Clock::now();
      model.SetOrder(std::move(rows));
      // The view lays its rows out on its next turn of the event loop; the
      // figure holds that and a painted viewport, as the frame would.
      QApplication::processEvents();
      view.viewport()->repaint();
      const auto t3 = Clock::now();
      auto ms = [](auto a, auto b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
      };
      judge.push_back(ms(t0, t1));
      order.push_back(ms(t1, t2));
      grid.push_back(ms(t2, t3));
      total.push_back(ms(t0, t3));
    }
    std::printf(
        "  %-22s %4.1f / %4.1f %4.1f / %4.1f %4.1f / %4.1f %4.1f / %4.1f\n",
        o.name, Median(judge), *std::max_element(judge.begin(), judge.end()),
        Median(order), *std::max_element(order.begin(), order.end()),
        Median(grid), *std::max_element(grid.begin(), grid.end()),
        Median(total), *std::max_element(total.begin(), total.end()));
  }
  std::printf("  target: total under 20 ms\n");
}

void MemoryFigures(int64_t count) {
  std::printf("\n3. Memory for %lld pictures\n", static_cast<long long>(count));
  malloc_trim(0);
  const size_t before = HeapInUse();
  vesk::tune::TreeListing listing = SyntheticListing(count);
  auto list = std::make_unique<JudgedList>(std::move(listing));
  list->Rejudge(vesk::ClassifySettings());
  // What the window holds besides: the grid's order and its row map.
  vesk::tune::PictureModel model;
  model.SetList(list.get());
  model.SetOrder(
      list->ViewOrder(vesk::tune::SortKey::kShare, vesk::tune::Filter::kAll));
  const size_t judged = HeapInUse() - before;
  std::printf(
      "  judged data (listing, counts, verdicts, marks, grid order):"
      " %.1f MB, %.0f bytes a picture (target at most 1024)\n",
      judged / 1048576.0, static_cast<double>(judged) / count);
  std::printf("  of which sizeof(TunePicture) %zu, sizeof(Judgement) %zu\n",
              sizeof(vesk::tune::TunePicture), sizeof(vesk::tune::Judgement));

  // The cache offered a thumbnail for every picture.
  const size_t cache_before = HeapInUse();
  vesk::tune::ThumbnailCache cache(size_t{64} << 20);
  const QSize size = vesk::tune::GridDelegate::ThumbnailSize();
  for (int64_t i = 0; i < count; ++i) {
    QImage thumb(size, QImage::Format_RGB32);
    thumb.fill(static_cast<uint>(i));
    cache.Insert(i, std::move(thumb));
  }
  const size_t cache_heap = HeapInUse() - cache_before;
  std::printf(
      "  thumbnail cache after %lld thumbnails of %dx%d: %zu held, "
      "%.1f MB counted, %.1f MB on the heap (bound %.0f MB)\n",
      static_cast<long long>(count), size.width(), size.height(), cache.count(),
      cache.bytes() / 1048576.0, cache_heap / 1048576.0,
      cache.budget() / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  std::string cli, tree;
  int jobs = 4, rounds = 3, accuracy = 10;
  int64_t count = 50000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : ""; };
    if (a == "--cli") {
      cli = next();
    } else if (a == "--jobs") {
      jobs = std::atoi(next().c_str());
    } else if (a == "--rounds") {
      rounds = std::atoi(next().c_str());
    } else if (a == "--accuracy") {
      accuracy = std::atoi(next().c_str());
    } else if (a == "--pictures") {
      count = std::atoll(next().c_str());
    } else {
      tree = a;
    }
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  std::printf("vesk-tune benchmark; load average %.2f %.2f %.2f\n", load[0],
              load[1], load[2]);
  if (!cli.empty() && !tree.empty()) {
    std::printf(
        "\n1. The pass over %s, %d workers, AccuracyLevel %d, %d "
        "rounds in turns (seconds)\n",
        tree.c_str(), jobs, accuracy, rounds);
    Figures pass, dry;
    int64_t pictures = 0;
    TimeCli(cli, tree, accuracy, jobs);  // both warm: files in the page cache
    for (int r = 0; r < rounds; ++r) {
      dry.Add(TimeCli(cli, tree, accuracy, jobs));
      pass.Add(TimePass(tree, accuracy, jobs, &pictures));
    }
    std::printf("  vesk-cli --dry-run  best %.3f  mean %.3f\n", dry.best,
                dry.mean());
    std::printf("  vesk-tune pass      best %.3f  mean %.3f  (%lld pictures)\n",
                pass.best, pass.mean(), static_cast<long long>(pictures));
    std::printf(
        "  ratio pass / dry-run: best %.3f, mean %.3f (target at most "
        "1.1)\n",
        pass.best / dry.best, pass.mean() / dry.mean());
  }
  RejudgeFigures(count);
  MemoryFigures(count);
  getloadavg(load, 3);
  std::printf("\nload average after: %.2f %.2f %.2f\n", load[0], load[1],
              load[2]);
  return 0;
}
