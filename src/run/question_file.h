// The files of an overwrite question, loaded on the run's side: a picture
// that holds nothing loadable fails here (481), before anything is asked.
#pragma once

#include <filesystem>

#include "run/run_host.h"

namespace vesk {

// The picture at `path`, its preview and what the question tells of it.
// Throws VeskError when it cannot be loaded.
QuestionFile LoadQuestionFile(const std::filesystem::path& path);

}  // namespace vesk
