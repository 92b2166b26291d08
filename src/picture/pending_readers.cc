// The formats whose readers are not written yet: their files are refused as
// holding no loadable picture.
#include "picture/picture_internal.h"

namespace vesk::picture_internal {

LoadedPicture LoadHeif(ByteSource&, int, const LoadLimits&, const SampleSink*) {
  ThrowNoPicture("HEIF not read yet");
}
bool IsHeifBrand(const uint8_t*, size_t) { return false; }

}  // namespace vesk::picture_internal
