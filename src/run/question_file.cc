/*
 * Gathers the details of one picture: a failed load throws to the caller, while a failed size or
 * time lookup leaves that field at its default.
 */
#include "run/question_file.h"

#include <chrono>
#include <system_error>

#include "picture/picture.h"

namespace vesk {

QuestionFile LoadQuestionFile(const std::filesystem::path& path) {
  LoadedPicture loaded = LoadPicture(path, 0);
  QuestionFile file;
  file.path = path;
  file.preview = std::move(loaded.preview);
  file.width = loaded.width;
  file.height = loaded.height;
  // Through the path itself: a name that is not UTF-8 is still found.
  std::error_code error;
  const std::uintmax_t bytes = std::filesystem::file_size(path, error);
  if (!error) file.bytes = static_cast<int64_t>(bytes);
  // Success clears the shared error, so a failed size lookup does not cost the time.
  const auto written = std::filesystem::last_write_time(path, error);
  if (!error) {
    // The file clock's epoch varies by library; the system clock counts from 1970.
    file.modified_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
  }
  return file;
}

}  // namespace vesk
