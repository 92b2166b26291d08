// The checks of a press, from the settings to the prepared run.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "base/error.h"
#include "base/text.h"
#include "fileutil/names.h"
#include "run/descriptor_budget.h"
#include "run/run.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;

bool EndsInSeparator(const std::string& text) {
  return !text.empty() &&
         fs::path::value_type(text.back()) == fs::path::preferred_separator;
}

// Why nothing could be written into `folder`, found without leaving a
// trace (a file without a name, where the file system makes one): a
// read-only destination is said once at the press instead of once a
// picture.
std::optional<Failure> WhyNotWritable(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    return std::nullopt;
  }
  int error = errno;
  if (error == EOPNOTSUPP || error == EISDIR || error == EINVAL) {
    if (access(folder.c_str(), W_OK | X_OK) == 0) return std::nullopt;
    error = errno;
  }
  if (error != EROFS && error != EACCES && error != EPERM) return std::nullopt;
  return Failure{ErrorNumberForErrno(error), ErrnoText(error)};
}

// Why the last level of `folder` could not be created, without creating
// it: its parent must be a folder that this process may write to.
std::optional<Failure> WhyNotCreatable(const std::string& folder) {
  const fs::path parent = fs::path(folder).parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    const int e = ec ? ec.value() : ENOTDIR;
    return Failure{ErrorNumberForErrno(e), std::generic_category().message(e)};
  }
  if (access(parent.c_str(), W_OK | X_OK) != 0) {
    return Failure{ErrorNumberForErrno(errno), ErrnoText(errno)};
  }
  return std::nullopt;
}

// The destination checked, and made (its last level) where it is missing
// and the host agrees; why it cannot serve, when it cannot.
std::optional<Refusal> CheckDestination(const std::string& folder,
                                        PressHost& host,
                                        const RunOptions& options) {
  if (!FileExists(folder)) {
    if (options.dry_run) {
      // The real run would make the folder: a dry run refuses where that
      // would fail, so that both end alike.
      if (const std::optional<Failure> failure = WhyNotCreatable(folder)) {
        return Refusal(PressRefusal::kDestinationUnusable, folder, *failure);
      }
    } else {
      if (!host.OfferToCreateDestination(folder)) {
        return Refusal(PressRefusal::kNoDestination);
      }
      std::error_code ec;
      // Only the last level is made: a mistyped parent is not built. A
      // folder that appeared meanwhile (another run made it) will do.
      const fs::path made(folder);
      if ((!fs::create_directory(made, ec) || ec) && !fs::is_directory(made)) {
        if (!ec) ec = std::make_error_code(std::errc::file_exists);
        return Refusal(PressRefusal::kDestinationUnusable, folder,
                       Failure{ErrorNumberForErrno(ec.value()), ec.message()});
      }
    }
  } else {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
      // Every copy into a file would fail one by one; say it once instead.
      return Refusal(PressRefusal::kDestinationNotFolder, folder);
    }
  }

  if (!options.dry_run) {
    if (const std::optional<Failure> failure = WhyNotWritable(folder)) {
      return Refusal(PressRefusal::kDestinationReadOnly, folder, *failure);
    }
  }
  return std::nullopt;
}

}  // namespace

PressResult CheckPress(const RunSettings& settings, PressHost& host,
                       const RunOptions& options) {
  PressResult result;
  auto refuse = [&](Refusal refusal) {
    result.refusal = refusal.reason;
    host.Refused(refusal);
    return result;
  };

  if (settings.skin_check == 0 && settings.banner_check == 0 &&
      settings.thumbnail_check == 0) {
    return refuse(Refusal(PressRefusal::kNoTestSelected));
  }
  if (settings.destination_folder.empty()) {
    return refuse(Refusal(PressRefusal::kNoDestination));
  }
  // Before anything is made: a run that could open next to nothing would
  // only fail every picture.
  if (!EnoughDescriptors(kFewestRunDescriptors)) {
    return refuse(Refusal(PressRefusal::kTooFewDescriptors));
  }

  RunSettings s = settings;
  s.destination_folder = AbsoluteFolderText(s.destination_folder);
  s.target_folder = AbsoluteFolderText(s.target_folder);

  if (std::optional<Refusal> refusal =
          CheckDestination(s.destination_folder, host, options)) {
    return refuse(*refusal);
  }
  const char separator = static_cast<char>(fs::path::preferred_separator);
  if (!EndsInSeparator(s.destination_folder)) {
    s.destination_folder += separator;
  }
  if (s.destination_folder != settings.destination_folder) {
    host.DestinationNormalised(s.destination_folder);
  }
  if (!s.target_folder.empty() && !EndsInSeparator(s.target_folder)) {
    s.target_folder += separator;
  }
  if (s.target_folder != settings.target_folder) {
    host.TargetNormalised(s.target_folder);
  }
  host.ProcessPendingEvents();

  if (s.target_folder.empty()) return refuse(Refusal(PressRefusal::kNoTarget));
  result.run = PreparedRun{s, fs::path(s.destination_folder)};
  return result;
}

}  // namespace vesk
