#pragma once
// Inside the host library: what the plug-in loaders (plugin_loader_posix.cpp,
// plugin_loader_win32.cpp) share with the rest of the host.

#include <cstddef>

namespace numera {

// Copies `src` into `dest` of `size` bytes, cut to fit, always terminated.
void CopyCut(char* dest, std::size_t size, const char* src);

}  // namespace numera
