// vesk-cli --judge --explain: the PNG beside each line marks exactly the
// points the line counts; vesk-cli --marks: a mark decides the verdict while
// its file is the one marked, and only when asked.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "explain/marks_file.h"
#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"
#include "tests/support/bmp_writer.h"

namespace vesk {
namespace {

using testing::WriteNonSkin;
using testing::WriteSkin;

// The value of `key` in a report line: a number, or a string without its
// quotes; "" when the line has no such field.
std::string Field(const std::string& line, const std::string& key) {
  const size_t at = line.find("\"" + key + "\": ");
  if (at == std::string::npos) return {};
  size_t from = at + key.size() + 4;
  const bool text = line[from] == '"';
  if (text) ++from;
  return line.substr(from, line.find_first_of(text ? "\"" : ",}", from) - from);
}

// The line of `report` about the file named `name`.
std::string LineOf(const std::string& report, const std::string& name) {
  const size_t at = report.find("/" + name + "\"");
  if (at == std::string::npos) return {};
  const size_t begin = report.rfind('\n', at);
  const size_t end = report.find('\n', at);
  return report.substr(begin == std::string::npos ? 0 : begin + 1,
                       end - (begin == std::string::npos ? 0 : begin + 1));
}

struct Png {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const {
    return &rgba[(static_cast<size_t>(y) * width + x) * 4];
  }
};

Png ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Png png;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return png;
  image.format = PNG_FORMAT_RGBA;
  png.width = static_cast<int>(image.width);
  png.height = static_cast<int>(image.height);
  png.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr) ==
      0) {
    return {};
  }
  return png;
}

class ExplainTest : public CliTest {};

TEST_F(ExplainTest, EachSampledPointIsMarkedAsTheLineCountsIt) {
  // 163 x 121 at step 10: 17 x 13 points, the points of the 5 columns x < 50
  // skin and the others grey.
  const fs::path picture = root_ / "in" / "half.bmp";
  test_support::WriteTwoColourBmp(picture, 163, 121, 50, {220, 170, 140},
                                  {120, 120, 120});
  const fs::path folder = root_ / "explained";
  const CliRun r =
      Run({"--judge", "--explain", folder.string(), picture.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Field(r.out, "samples"), "221");
  EXPECT_EQ(Field(r.out, "skin_samples"), "65");
  EXPECT_EQ(Field(r.out, "threshold_permille"), "50");
  const std::string written = Field(r.out, "explain");
  ASSERT_EQ(written, (folder / "0001-half.bmp.png").string()) << r.out;

  const Png png = ReadPng(written);
  ASSERT_GT(png.width, 0);
  ASSERT_EQ(png.width % 17, 0);
  const int cell = png.width / 17;
  ASSERT_EQ(png.height, 13 * cell);
  ASSERT_GE(cell, 3) << "too small a cell for a dot";
  int64_t skin = 0;
  int64_t other = 0;
  for (int row = 0; row < 13; ++row) {
    for (int col = 0; col < 17; ++col) {
      const uint8_t* p = png.At(col * cell + cell / 2, row * cell + cell / 2);
      const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      ASSERT_TRUE(white || black) << "no dot at point " << col << "," << row;
      EXPECT_EQ(white, col < 5) << "point " << col << "," << row;
      (white ? skin : other) += 1;
    }
  }
  EXPECT_EQ(std::to_string(skin), Field(r.out, "skin_samples"));
  EXPECT_EQ(std::to_string(skin + other), Field(r.out, "samples"));
}

TEST_F(ExplainTest, GoesWithJudgeOnly) {
  const CliRun r = Run({"--explain", (root_ / "x").string(), In(), Out()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--explain goes with --judge"), std::string::npos);
}

class MarkedRunTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The marks file is read where the child, which takes this
    // environment, reads it too.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread of the test
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");  // NOLINT(concurrency-mt-unsafe): as above
  }

  void Mark(const std::string& name, MarkKind kind) {
    marks_[name] = {kind, VersionNow(root_ / "in" / name)};
    ASSERT_TRUE(WriteMarks(MarksKeyOf(In()), marks_));
  }

  KeptMarks marks_;
};

TEST_F(MarkedRunTest, AMarkDecidesWhileItsFileIsTheOneMarked) {
  WriteSkin(root_ / "in" / "agrees.bmp");
  WriteNonSkin(root_ / "in" / "overridden.bmp");
  WriteSkin(root_ / "in" / "overridden_other_way.bmp");
  WriteNonSkin(root_ / "in" / "stale.bmp");
  WriteSkin(root_ / "in" / "unmarked.bmp");
  Mark("agrees.bmp", MarkKind::kSkin);
  Mark("overridden.bmp", MarkKind::kSkin);
  Mark("overridden_other_way.bmp", MarkKind::kNotSkin);
  Mark("stale.bmp", MarkKind::kSkin);
  // Changed after it was marked: its mark no longer speaks for it.
  testing::WriteBmp(root_ / "in" / "stale.bmp", 170, 120, 200, 200, 200);

  struct Case {
    const char* name;
    const char* verdict;
    bool from_mark;
    const char* verdict_without_marks;
  };
  const Case cases[] = {
      {"agrees.bmp", "skin", true, "skin"},
      {"overridden.bmp", "skin", true, "nonskin"},
      {"overridden_other_way.bmp", "nonskin", true, "skin"},
      {"stale.bmp", "nonskin", false, "nonskin"},
      {"unmarked.bmp", "skin", false, "skin"},
  };
  const CliRun plain = Run({"--dry-run", "--report", "-", In(), Out()});
  ASSERT_EQ(plain.status, 0) << plain.err;
  const CliRun marked = Run({"--marks", "--report", "-", In(), Out()});
  ASSERT_EQ(marked.status, 0) << marked.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = LineOf(marked.out, c.name);
    EXPECT_EQ(Field(line, "verdict"), c.verdict) << line;
    EXPECT_EQ(Field(line, "verdict_from"), c.from_mark ? "mark" : "") << line;
    EXPECT_EQ(Field(line, "selected"),
              std::string(c.verdict) == "skin" ? "true" : "false");
    const std::string plain_line = LineOf(plain.out, c.name);
    EXPECT_EQ(Field(plain_line, "verdict"), c.verdict_without_marks);
    EXPECT_EQ(Field(plain_line, "verdict_from"), "");
    // What the mark selected is what was copied.
    EXPECT_EQ(fs::exists(root_ / "out" / c.name),
              std::string(c.verdict) == "skin");
  }
  // The stale mark is listed, and only it.
  EXPECT_NE(marked.err.find("1 marks ignored"), std::string::npos)
      << marked.err;
  EXPECT_NE(marked.err.find("stale.bmp: the file changed since it was marked"),
            std::string::npos)
      << marked.err;

  // The journal records each verdict a mark decided, and still reads whole.
  std::string journal;
  for (const auto& e :
       fs::recursive_directory_iterator(root_ / "state" / "vesk" / "runs")) {
    if (e.is_regular_file()) journal += ReadAll(e.path());
  }
  size_t mark_lines = 0;
  for (size_t at = 0;
       (at = journal.find("\"op\":\"mark\"", at)) != std::string::npos; ++at) {
    ++mark_lines;
  }
  EXPECT_EQ(mark_lines, 3u) << journal;
  const CliRun undo = Run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_FALSE(fs::exists(root_ / "out" / "overridden.bmp"));
}

TEST_F(MarkedRunTest, GoesWithARunOnly) {
  WriteSkin(root_ / "in" / "a.bmp");
  const CliRun r =
      Run({"--judge", "--marks", (root_ / "in" / "a.bmp").string()});
  EXPECT_EQ(r.status, 2);
}

}  // namespace
}  // namespace vesk
