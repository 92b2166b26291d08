// The JPEG library the program runs with, for the version texts of the
// front ends.
#pragma once

#include <string>

namespace vesk {

// The library as it names itself: its project (from the copyright text of
// the library loaded at run time), the version built against, and the
// libjpeg interface version the loaded library reports; for instance
// "libjpeg-turbo 2.1.5 (libjpeg API 6b  27-Mar-1998)".
std::string JpegLibraryVersion();

// Whether JPEG pictures take the fast grid route: it is on wherever its
// check against the loaded library's own decode passes.
bool JpegGridRouteOn();

// Both in one line, as the front ends show it: "JPEG: libjpeg-turbo 2.1.5
// (libjpeg API 6b  27-Mar-1998), grid route on". A packager who links
// another library sees here whether the fast route stays on with it.
std::string JpegLibraryLine();

}  // namespace vesk
