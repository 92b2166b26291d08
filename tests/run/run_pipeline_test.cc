#include "run/run_pipeline.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "classify/classify.h"
#include "fileutil/folder_tree.h"
#include "picture/formats.h"
#include "picture/picture.h"
#include "run/descriptor_budget.h"
#include "tests/run/scripted_host.h"
#include "tests/support/files.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

// A textured picture (skin-coloured blobs on a gradient), so that every
// grid sample tells its place apart.
std::vector<uint8_t> Texture(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const bool skin = ((x / 23) + (y / 17)) % 3 == 0;
      p[0] = static_cast<uint8_t>(skin ? 220 - (x + y) % 9 : (x * 7) % 256);
      p[1] = static_cast<uint8_t>(skin ? 170 - x % 5 : (y * 5) % 256);
      p[2] = static_cast<uint8_t>(skin ? 140 : (x ^ y) % 256);
    }
  }
  return rgb;
}

// A JPEG written through the library: `h_sampling` 2 with `v_sampling` 2
// is 4:2:0, 1 and 1 is 4:4:4.
void WriteJpeg(const fs::path& path, int width, int height, bool progressive,
               int h_sampling = 2, int v_sampling = 2) {
  const std::vector<uint8_t> rgb = Texture(width, height);
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  jpeg_stdio_dest(&cinfo, out);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  cinfo.comp_info[0].h_samp_factor = h_sampling;
  cinfo.comp_info[0].v_samp_factor = v_sampling;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(
        &rgb[static_cast<size_t>(cinfo.next_scanline) * width * 3]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(out);
}

class RunPipelineTest : public ::testing::Test {
 protected:
  RunPipelineTest() : folder_("vesk-pipeline") {}

  // Every picture of the tree below `root`, in listing order, through a
  // pipeline of `jobs` workers holding at most `ahead` results.
  std::vector<JudgedPicture> RunAll(const fs::path& root,
                                    const ClassifySettings& settings, int jobs,
                                    size_t ahead, bool previews = true) {
    FolderList folders;
    ListFolderTree(root, folders);
    std::vector<JudgedPicture> out;
    const std::atomic<bool> stop{false};
    RunPipeline pipeline(folders,
                         std::vector<bool>(static_cast<size_t>(folders.size())),
                         {}, settings, FormatSet::Default(), jobs, ahead, stop,
                         CopiesAhead(), previews);
    for (int64_t f = 0; f < folders.size(); ++f) {
      const auto listing = pipeline.TakeListing(f);
      for (const std::string& name : listing->names) {
        if (!IsPictureName(name, FormatSet::Default())) continue;
        names_.push_back(folders.Path(f) / name);
        std::optional<JudgedPicture> taken = pipeline.NextPicture().Take();
        EXPECT_TRUE(taken);
        if (taken) out.push_back(std::move(*taken));
      }
    }
    return out;
  }

  test_support::TempFolder folder_;
  std::vector<fs::path> names_;  // of the pictures taken, in order
};

TEST_F(RunPipelineTest, PreviewsLeftOutWhereNobodyShowsThemJudgeTheSame) {
  const fs::path root = folder_.path() / "in";
  fs::create_directories(root);
  // Each reader route the preview changes: below the preview's size (the
  // preview reads every pixel), a sparse grid on a small picture, baseline
  // and progressive, 4:2:0 and 4:4:4 at odd sizes, a BMP.
  WriteJpeg(root / "a_tiny.jpg", 40, 30, false);
  WriteJpeg(root / "b_small.jpg", 300, 200, false);
  WriteJpeg(root / "c_prog444.jpg", 197, 161, true, 1, 1);
  WriteJpeg(root / "d_prog420.jpg", 640, 480, true);
  WriteJpeg(root / "e_odd444.jpg", 333, 129, false, 1, 1);
  testing::WriteBmp(root / "f.bmp", 150, 120, 220, 170, 140);
  for (int step : {1, 3, 10, 40}) {
    SCOPED_TRACE("step " + std::to_string(step));
    ClassifySettings settings;
    settings.accuracy_level = step;
    settings.thumbnail_check = 0;
    const auto shown = RunAll(root, settings, 2, 4, true);
    const auto left_out = RunAll(root, settings, 2, 4, false);
    ASSERT_EQ(shown.size(), 6u);
    ASSERT_EQ(left_out.size(), shown.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(names_[i].filename().string());
      const PictureOutcome& a = shown[i].outcome;
      const PictureOutcome& b = left_out[i].outcome;
      ASSERT_TRUE(a.loaded && b.loaded);
      EXPECT_GT(a.preview.width, 0);
      EXPECT_FALSE(a.preview.rgb.empty());
      EXPECT_EQ(b.preview.width, 0);
      EXPECT_TRUE(b.preview.rgb.empty());
      EXPECT_EQ(a.samples, b.samples);
      ASSERT_TRUE(a.classification && b.classification);
      EXPECT_EQ(a.classification->verdict, b.classification->verdict);
      EXPECT_EQ(a.classification->skin_samples, b.classification->skin_samples);
      // Every grid sample, not only the counts: the readers skip what only
      // the preview reads, never a grid point.
      const fs::path& file = names_[i];
      LoadLimits no_preview;
      no_preview.preview = false;
      const LoadedPicture with = LoadPicture(file, step);
      const LoadedPicture without = LoadPicture(file, step, no_preview);
      EXPECT_EQ(with.samples, without.samples);
      EXPECT_TRUE(without.preview.rgb.empty());
    }
    names_.clear();
  }
}

TEST_F(RunPipelineTest, LargePicturesStartedAheadComeBackInListingOrder) {
  // Folders of small pictures with large ones among them, the largest in
  // the last folder, far beyond a look-ahead of four: the workers start
  // the large ones first and hold them until their turn. Every outcome
  // comes back in listing order with its own picture's size, at any number
  // of workers and whether the look-ahead is small or not.
  const fs::path root = folder_.path() / "tree";
  std::vector<int> widths;  // of the pictures, in listing order
  for (int f = 0; f < 4; ++f) {
    const fs::path dir = root / ("f" + std::to_string(f));
    fs::create_directories(dir);
    for (int i = 0; i < 12; ++i) {
      // Large: 600 wide and more (over 1 MB), at places that differ per
      // folder; the last folder's is the largest of all.
      const bool large = i == (f * 5 + 3) % 12;
      const int width = large ? 600 + 200 * f : 20 + f * 12 + i;
      char name[16];
      std::snprintf(name, sizeof name, "p%02d.bmp", i);
      testing::WriteBmp(dir / name, width, large ? 500 : 30, 220, 170, 140);
      widths.push_back(width);
    }
  }
  ClassifySettings settings;
  settings.thumbnail_check = 0;
  for (int jobs : {1, 2, 3, 8}) {
    for (size_t ahead : {size_t{4}, size_t{1000}}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + ", ahead " +
                   std::to_string(ahead));
      names_.clear();
      const auto judged = RunAll(root, settings, jobs, ahead);
      ASSERT_EQ(judged.size(), widths.size());
      for (size_t i = 0; i < judged.size(); ++i) {
        ASSERT_TRUE(judged[i].outcome.loaded) << names_[i];
        EXPECT_EQ(judged[i].outcome.width, widths[i]) << names_[i];
      }
    }
  }
}

TEST(RunPreviews, OnlyAHostThatShowsThemIsHandedThem) {
  const test_support::TempFolder folder("vesk-run-previews");
  const fs::path& root = folder.path();
  fs::create_directories(root / "in");
  fs::create_directories(root / "out");
  testing::WriteSkin(root / "in" / "a.bmp");
  testing::WriteNonSkin(root / "in" / "b.bmp");
  RunSettings settings;
  settings.target_folder = (root / "in").string();
  settings.destination_folder = (root / "out").string();
  RunOptions options;
  options.jobs = 2;
  options.dry_run = true;
  for (bool wanted : {true, false}) {
    testing::ScriptedHost host;
    host.wants_previews = wanted;
    const PressResult press = CheckPress(settings, host, options);
    ASSERT_TRUE(press.run);
    ExecuteRun(*press.run, host, options, host.stop);
    EXPECT_EQ(host.reports.size(), 2u);
    EXPECT_EQ(host.previews, wanted ? 2 : 0);
  }
}

TEST(RunBudget, BatchesGoOnTheirWayOnlyWhereTheDescriptorsHoldThem) {
  // A batch on its way holds its copies' descriptors while the next one is
  // staged. Where the descriptors left over do not hold both, each batch is
  // placed before the next is staged; a run that still sent them on their
  // way left a worker no descriptor for its picture for as long as a
  // flush lasted, and under load that picture failed. Where there are
  // many, the workers, the batches and the copies made ahead fit in them.
  const struct {
    long spare;
    size_t in_flight;
  } cases[] = {{-20, 0}, {0, 0}, {5, 0}, {6, 1}, {60, 1}, {20000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("spare " + std::to_string(c.spare));
    const RunBudget b = BudgetFor(c.spare, 15);
    EXPECT_EQ(b.batches_in_flight, c.in_flight);
    EXPECT_GE(b.jobs, 1);
    EXPECT_GE(b.batch_capacity, 1u);
    if (c.spare >= 20000) {
      EXPECT_LE(kWorkerDescriptors * b.jobs +
                    2 * static_cast<long>(b.batch_capacity *
                                          (b.batches_in_flight + 1)) +
                    2 * b.copies_ahead,
                c.spare);
    }
  }
}

}  // namespace
}  // namespace vesk
