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
      ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
      // Every real run writes a journal there.
      ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
      // The texts checked are the Japanese ones, whatever the locale.
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::unsetenv("LANGUAGE");
      for (int fd = 3; fd < 1024; ++fd) ::close(fd);
      if (descriptors > 0) {
        const struct rlimit limit = {descriptors, descriptors};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      std::vector<char*> argv;
      std::string program = VESK_CLI;
      argv.push_back(program.data());
      std::vector<std::string> copy = args;
      for (std::string& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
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
