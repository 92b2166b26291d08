// Runs vesk-cli as a user does, in a temporary folder of the test's own:
// no terminal, standard input empty, output to files, the configuration
// and state folders the test's own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace vesk {

namespace fs = std::filesystem;

struct CliRun {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts of `texts` as a null-ended array for exec.
inline std::vector<char*> ExecArray(std::vector<std::string>& texts) {
  std::vector<char*> array;
  array.reserve(texts.size() + 1);
  for (std::string& text : texts) array.push_back(text.data());
  array.push_back(nullptr);
  return array;
}

// The test's environment with each of `set` ("NAME=value") put in and each
// name of `unset` taken out, for a program the test starts. It is made before
// the fork: a child of a process with threads may not call setenv.
inline std::vector<std::string> ChildEnvironment(
    const std::vector<std::string>& set,
    const std::vector<std::string>& unset) {
  const auto named = [](const std::string& entry, const std::string& name) {
    return entry.size() > name.size() &&
           entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& name : unset)
      replaced = replaced || named(entry, name);
    for (const std::string& s : set) {
      replaced = replaced || named(entry, s.substr(0, s.find('=')));
    }
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

// The program's path and `args`, for exec.
inline std::vector<std::string> CliArguments(
    const std::vector<std::string>& args) {
  std::vector<std::string> out = {VESK_CLI};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = folder_.path();
    fs::create_directories(root_ / "in");
    fs::create_directories(root_ / "config");
  }

  // Runs the program with no terminal: standard input empty, output to
  // files, the configuration folder the test's own.
  CliRun Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

  // `descriptors`: a limit on open files (soft and hard) for the program.
  pid_t Start(const std::vector<std::string>& args, rlim_t descriptors = 0) {
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    std::vector<std::string> arguments = CliArguments(args);
    std::vector<std::string> environment = ChildEnvironment(
        {"XDG_CONFIG_HOME=" + (root_ / "config").string(),
         // Every real run writes a journal there.
         "XDG_STATE_HOME=" + (root_ / "state").string(),
         // And its store of tallies, so a second run in a test is warm.
         "XDG_CACHE_HOME=" + (root_ / "cache").string(),
         // The texts checked are the Japanese ones, whatever the locale.
         "LC_ALL=C.UTF-8"},
        {"LANGUAGE"});
    const std::vector<char*> argv = ExecArray(arguments);
    const std::vector<char*> envp = ExecArray(environment);
    const pid_t pid = fork();
    if (pid == 0) {
      const int in_fd = ::open("/dev/null", O_RDONLY);
      const int out_fd =
          ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err_fd =
          ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
      ::dup2(err_fd, 2);
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (descriptors > 0) {
        const struct rlimit limit = {descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    return pid;
  }

  CliRun Wait(pid_t pid) {
    const fs::path out = root_ / "stdout";
    const fs::path err = root_ / "stderr";
    int status = 0;
    ::waitpid(pid, &status, 0);
    CliRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadAll(out);
    r.err = ReadAll(err);
    return r;
  }

  std::string In() const { return (root_ / "in").string(); }
  std::string Out() const { return (root_ / "out").string(); }

  test_support::TempFolder folder_{"vesk-cli"};
  fs::path root_;
};

}  // namespace vesk
