// The options for today's collections: more formats, excludes and a
// mirrored tree, each off unless asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/cli_runner.h"
#include "tests/run/scripted_host.h"

namespace vesk {
namespace {

using testing::WriteBmp;
using testing::WriteSkin;
using testing::WriteText;

// A picture of skin colour in the format `format` (ImageMagick's name).
bool WriteSkinPicture(const fs::path& path, const std::string& format = "") {
  // ImageMagick picks the format from the extension unless a prefix overrides it: "png" with
  // png_named.jpg gives "png:.../png_named.jpg", PNG data under a JPEG's name.
  const std::string out = (format.empty() ? "" : format + ":") + path.string();
  // True only when the shell command exits with 0, so a missing convert and a format it cannot
  // write both come back as false. The path sits in single quotes and must not contain one itself.
  return std::system(("convert -size 160x120 'xc:rgb(220,170,140)' '" + out +
                      "' 2>/dev/null")
                         .c_str()) == 0;
}

// The report's "path" of every line, below `root`, in order.
std::vector<std::string> ReportedPaths(const std::string& report,
                                       const fs::path& root) {
  std::vector<std::string> paths;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // The key with its opening quote is 9 characters long, so `at` is the first character of the
    // path. Each line must hold the key, and the path ends at the next quote, so names used here
    // must not contain one.
    const size_t at = line.find("\"path\": \"") + 9;
    const std::string path = line.substr(at, line.find('"', at) - at);
    paths.push_back(fs::relative(path, root).string());
  }
  return paths;
}

// Every file below `folder`, by relative path.
std::vector<std::string> Files(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Folders are left out, so an empty one does not show in the result.
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), folder));
  }
  // Directory iteration has no specified order; sorting lets callers compare with a fixed list.
  std::sort(files.begin(), files.end());
  return files;
}

class CollectionTest : public CliTest {
 protected:
  // The source folder as a path, for joining names with `/`; In() serves as the command line
  // operand.
  fs::path in() const { return root_ / "in"; }
};

TEST_F(CollectionTest, FormatsAreReadOnlyWhenAskedFor) {
  for (const char* name :
       {"a.jpg", "b.png", "c.gif", "d.webp", "e.tif", "f.bmp"}) {
    // The skip ends the whole test, so a convert without one of these formats leaves the checks
    // below unrun.
    if (!WriteSkinPicture(in() / name)) {
      GTEST_SKIP() << "ImageMagick cannot write " << name;
    }
  }
  // Without --formats: only JPEG and BMP are seen, as always; a PNG under
  // a JPEG's name stays unreadable.
  ASSERT_TRUE(WriteSkinPicture(in() / "png_named.jpg", "png"));
  // A dry run leaves the destination unmade, so the listing after the real run below holds that
  // run's copies only.
  CliRun plain = Run({"--dry-run", "--report", "-", In(), Out()});
  EXPECT_EQ(ReportedPaths(plain.out, in()),
            (std::vector<std::string>{"a.jpg", "f.bmp", "png_named.jpg"}));
  EXPECT_NE(plain.out.find("\"error_number\": 481"), std::string::npos);

  // Exit status 0 also covers png_named.jpg: the file that gave error 481 above is now read as the
  // PNG it is, and copied under its unchanged name.
  CliRun all = Run({"--formats", "all", "--report", "-", In(), Out()});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(Files(Out()),
            (std::vector<std::string>{"a.jpg", "b.png", "c.gif", "d.webp",
                                      "e.tif", "f.bmp", "png_named.jpg"}));
  // One unknown name is enough to refuse the whole list as a usage error, even beside a valid one.
  EXPECT_EQ(Run({"--formats", "png,psd", In(), Out()}).status, 2);
}

TEST_F(CollectionTest, ExcludesLeaveOutFoldersAndFilesAsIfAbsent) {
  fs::create_directories(in() / "@eaDir");
  fs::create_directories(in() / "2019" / "raw");
  fs::create_directories(in() / "2019" / "best");
  fs::create_directories(in() / ".Trash-1000");
  WriteSkin(in() / "a.bmp");
  WriteSkin(in() / "tmp_a.bmp");
  WriteSkin(in() / "@eaDir" / "thumb.bmp");
  WriteSkin(in() / ".Trash-1000" / "gone.bmp");
  WriteSkin(in() / "2019" / "raw" / "r.bmp");
  WriteSkin(in() / "2019" / "best" / "b.bmp");
  WriteText(in() / "Thumbs.db");
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> reported;
    std::string excluded;  // the summary's extra line, "" for none
  };
  const Case cases[] = {
      {{},
       {".Trash-1000/gone.bmp", "2019/best/b.bmp", "2019/raw/r.bmp",
        "@eaDir/thumb.bmp", "a.bmp", "tmp_a.bmp"},
       ""},
      {{"--exclude", "tmp_*"},
       {".Trash-1000/gone.bmp", "2019/best/b.bmp", "2019/raw/r.bmp",
        "@eaDir/thumb.bmp", "a.bmp"},
       "除外した項目数\t1"},
      {{"--exclude", "2019/raw", "--exclude", "*.db"},
       {".Trash-1000/gone.bmp", "2019/best/b.bmp", "@eaDir/thumb.bmp", "a.bmp",
        "tmp_a.bmp"},
       "除外した項目数\t2"},
      {{"--exclude", "2019/*"},
       {".Trash-1000/gone.bmp", "@eaDir/thumb.bmp", "a.bmp", "tmp_a.bmp"},
       "除外した項目数\t2"},
      {{"--exclude-junk"},
       {"2019/best/b.bmp", "2019/raw/r.bmp", "a.bmp", "tmp_a.bmp"},
       "除外した項目数\t3"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    const std::string report = (root_ / "report.jsonl").string();
    // The report goes to a file so that standard output keeps the summary, which is searched
    // below.
    args.insert(args.end(), {"--dry-run", "--report", report});
    args.push_back(In());
    args.push_back(Out());
    const CliRun r = Run(args);
    std::vector<std::string> reported = ReportedPaths(ReadAll(report), in());
    // The expected lists are in byte order, where "." sorts before digits, digits before "@" and
    // "@" before letters.
    std::sort(reported.begin(), reported.end());
    const std::string what = c.options.empty() ? "none" : c.options[0];
    EXPECT_EQ(reported, c.reported) << what;
    if (c.excluded.empty()) {
      EXPECT_EQ(r.out.find("除外"), std::string::npos) << what;
    } else {
      // The newline ends the number, so an expected 1 cannot match a count such as 12.
      EXPECT_NE(r.out.find(c.excluded + "\n"), std::string::npos)
          << what << ": " << r.out;
    }
  }
  // The total counts only what is left: six pictures and Thumbs.db without
  // options, the four pictures with the junk preset.
  EXPECT_NE(Run({"--dry-run", In(), Out()}).out.find("ファイル総数\t7\n"),
            std::string::npos);
  // Seven files less the two junk folders' pictures and Thumbs.db leave four.
  EXPECT_NE(Run({"--dry-run", "--exclude-junk", In(), Out()})
                .out.find("ファイル総数\t4\n"),
            std::string::npos);
}

TEST_F(CollectionTest, KeepTreeMirrorsTheFoldersWithTheirOwnCollisions) {
  for (const char* folder : {"a", "b", "b/c"}) {
    fs::create_directories(in() / folder);
  }
  WriteSkin(in() / "photo.bmp");
  WriteSkin(in() / "a" / "photo.bmp");
  // The widths 170 and 180 make these two differ from each other and from the WriteSkin pictures,
  // so they count as other files under the same name.
  WriteBmp(in() / "b" / "photo.bmp", 170, 120, 220, 170, 140);
  WriteBmp(in() / "b" / "c" / "photo.bmp", 180, 120, 220, 170, 140);
  // Already in place: an identical file (overwritten) and another one
  // under the same name (numbered).
  fs::create_directories(root_ / "out" / "a");
  fs::create_directories(root_ / "out" / "b");
  WriteSkin(root_ / "out" / "a" / "photo.bmp");
  WriteSkin(root_ / "out" / "b" / "photo.bmp");

  // The dry run has to come first: it must see the destination as the real run will find it for
  // the summaries to agree.
  const CliRun dry = Run({"--keep-tree", "--dry-run", In(), Out()});
  EXPECT_FALSE(fs::exists(root_ / "out" / "b" / "c"));
  const CliRun r = Run({"--keep-tree", In(), Out()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Names are taken per folder: b/photo.bmp is held by another picture, so the copy becomes
  // photo_1.bmp, while b/c/photo.bmp keeps its name.
  EXPECT_EQ(Files(Out()), (std::vector<std::string>{
                              "a/photo.bmp", "b/c/photo.bmp", "b/photo.bmp",
                              "b/photo_1.bmp", "photo.bmp"}));
  EXPECT_EQ(ReadAll(root_ / "out" / "b" / "photo_1.bmp"),
            ReadAll(in() / "b" / "photo.bmp"));
  // The one overwrite is a/photo.bmp, identical to the file already there.
  EXPECT_NE(r.out.find("上書き数\t\t1\n"), std::string::npos) << r.out;
  // The dry run's summary is the real run's, after its notice line.
  const size_t summary = dry.out.find("処理が終了しました");
  ASSERT_NE(summary, std::string::npos) << dry.out;
  EXPECT_NE(dry.out.substr(0, summary).find("--dry-run"), std::string::npos);
  // Both summaries are cut before the processing time, which can differ from run to run.
  EXPECT_EQ(dry.out.substr(summary, dry.out.rfind("処理時間") - summary),
            r.out.substr(0, r.out.rfind("処理時間")));

  // Without the option, everything lands flat in the destination.
  fs::remove_all(root_ / "flat");
  const CliRun flat = Run({In(), (root_ / "flat").string()});
  // Four sources give three files: the top photo.bmp and the one in a are identical and share a
  // name, and the two wider ones are numbered.
  EXPECT_EQ(
      Files(root_ / "flat"),
      (std::vector<std::string>{"photo.bmp", "photo_1.bmp", "photo_2.bmp"}));
}

}  // namespace
}  // namespace vesk
