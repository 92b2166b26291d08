// Which decode errors the store may keep for a file. An entry judges at
// every grid step and on every machine that finds the file, so it may hold
// only an error the file's first bytes and the readers decide.
#pragma once

#include "base/error.h"

namespace vesk {

// Whether the error a decode ended in may be kept for the file: an empty
// file, no picture format, a format the readers do not read, the same at
// every grid step. A damaged picture may fail on one step's route and not
// on another's, and an error of the moment (memory, descriptors, a disk
// that failed to read) says nothing of the file. The messages of the errors
// kept name no path, so an entry says the same wherever the file lies.
bool FileDecidesError(const Failure& failure);

}  // namespace vesk
