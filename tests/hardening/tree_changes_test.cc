// A tree that changes under a running run: pictures deleted after the
// counting pass, a picture replaced by a folder, a folder removed, a picture
// added. The changes are made by the host at a chosen entry, so they land at
// the same point of every run. Each vanished picture is an error, counted;
// nothing crashes; the run reaches its summary; the destination holds only
// whole copies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "hostile_files.h"
#include "run/load_and_judge.h"
#include "run/run.h"
#include "run/run_host.h"
#include "tests/run/scripted_host.h"

namespace vesk::hardening {
namespace {

namespace fs = std::filesystem;

using TreeHost = testing::ScriptedHost;

// A 24-bit BMP of skin colour, 120 x 120, unique by `seed`.
Bytes SkinBmp(int seed) {
  const int w = 120, h = 120, row = (w * 3 + 3) & ~3;
  Bytes pixels(static_cast<size_t>(row) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p =
          &pixels[static_cast<size_t>(y) * row + static_cast<size_t>(x) * 3];
      p[0] = 138;
      p[1] = 172;
      p[2] = static_cast<uint8_t>(224 - ((x + y + seed) % 3));
    }
  }
  pixels[0] = static_cast<uint8_t>(seed);
  pixels[1] = static_cast<uint8_t>(seed >> 8);
  return MakeBmp(w, h, 24, 0, {}, pixels);
}

TEST(TreeChanges, VanishedPicturesAreCountedErrors) {
  const TempFolder folder("vesk-tree-changes");
  const fs::path& work = folder.path();
  const fs::path target = work / "in", destination = work / "out";
  fs::create_directories(destination);
  std::map<std::string, Bytes> originals;  // by content, what may be copied
  int seed = 0;
  auto picture = [&](const fs::path& path) {
    fs::create_directories(path.parent_path());
    const Bytes b = SkinBmp(++seed);
    WriteBytes(path, b);
    originals[path.filename().string() + "#" + std::to_string(seed)] = b;
  };
  // Folder 0 (the target itself): a text file first, where the changes are
  // made, then 20 pictures. Then more folders than the run lists ahead, so
  // that the last ones are listed only after the changes.
  fs::create_directories(target);
  std::ofstream(target / "0first.txt") << "text";
  for (int i = 0; i < 20; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "p%02d.bmp", i);
    picture(target / name);
  }
  for (int f = 0; f < 80; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d", f);
    fs::create_directories(target / name);
    if (f % 10 == 0) picture(target / name / "q.bmp");
  }
  picture(target / "d78" / "gone.bmp");  // its folder is removed
  picture(target / "d79" / "a.bmp");

  TreeHost host;
  bool changed = false;
  host.on_entry = [&](const std::string& name) {
    if (name != "0first.txt" || changed) return;
    changed = true;
    fs::remove(target / "p01.bmp");  // decoded ahead already, or not
    fs::remove(target / "p15.bmp");  // listed, not yet decoded
    fs::remove(target / "p16.bmp");
    fs::create_directories(target / "p16.bmp" / "inner");  // now a folder
    fs::remove_all(target / "d78");                        // a whole folder
    picture(target / "d79" / "b.bmp");  // added after the counting pass
  };

  RunSettings settings;
  settings.destination_folder = destination.string();
  settings.target_folder = target.string();
  RunOptions env;
  env.jobs = 1;
  const PressResult press = CheckPress(settings, host, env);
  ASSERT_TRUE(press.run.has_value());
  const RunResult result = ExecuteRun(*press.run, host, env, host.stop);
  ASSERT_TRUE(changed);

  EXPECT_TRUE(host.ended.has_value());
  EXPECT_FALSE(result.stopped);
  // Counted before the changes: 1 text file and 20 + 8 + 2 pictures.
  EXPECT_EQ(result.counters.total_files, 31);
  // Three pictures of the first folder and the removed folder (as a listing
  // error, or as its one picture) are errors.
  EXPECT_EQ(result.counters.error_files, 4);
  int64_t copied = 0, errors = 0;
  for (const EntryReport& r : host.reports) {
    const std::string file = r.path.filename().string();
    if (file == "p01.bmp" || file == "p15.bmp" || file == "p16.bmp" ||
        file == "gone.bmp") {
      EXPECT_EQ(r.action, PictureAction::kError) << r.path;
      ++errors;
    } else {
      EXPECT_EQ(r.action, PictureAction::kCopied)
          << r.path << ": " << r.error_message;
      ++copied;
    }
  }
  EXPECT_EQ(result.counters.copied_files, copied);
  EXPECT_GE(errors, 3);
  // What reached the destination is whole.
  int64_t in_destination = 0;
  for (const auto& entry : fs::directory_iterator(destination)) {
    ++in_destination;
    const Bytes got = ReadBytes(entry.path());
    bool whole = false;
    for (const auto& [key, bytes] : originals) whole |= bytes == got;
    EXPECT_TRUE(whole) << entry.path() << " is not a whole copy";
  }
  EXPECT_EQ(in_destination, copied);
}

// A picture's name that leads to a named pipe, a device or a socket (put
// there after the listing, or given to the judge by hand) fails at once as a
// file error instead of waiting for a writer that never comes. Each load
// runs in a child under an alarm, so a hang fails the test instead of
// holding up the suite.
TEST(TreeChanges, PictureThatIsASpecialFileFailsAtOnce) {
  const TempFolder folder("vesk-special-picture");
  const fs::path& work = folder.path();
  ASSERT_EQ(::mkfifo((work / "pipe.jpg").c_str(), 0600), 0);
  fs::create_symlink(work / "pipe.jpg", work / "link-to-pipe.jpg");
  fs::create_directory(work / "folder.jpg");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (work / "socket.jpg").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  const fs::path cases[] = {work / "pipe.jpg", work / "link-to-pipe.jpg",
                            "/dev/null", work / "socket.jpg",
                            work / "folder.jpg"};
  for (const fs::path& path : cases) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::alarm(5);
      const PictureOutcome outcome = LoadAndJudge(path, ClassifySettings{});
      ::_exit(outcome.error ? std::min(outcome.error->number, 250) : 251);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        << path << ": the load hung";
    ASSERT_TRUE(WIFEXITED(status)) << path;
    EXPECT_EQ(WEXITSTATUS(status), err::kPathFileAccess) << path;
  }
  ::close(listener);
}

}  // namespace
}  // namespace vesk::hardening
