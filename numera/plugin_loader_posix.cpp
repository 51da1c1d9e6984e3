// Loading plug-ins on Linux: shared libraries through the dynamic loader.
#define NUMERA_BUILDING_HOST 1
#include "numera/numera_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "numera/plugin_loader.h"

extern "C" {

struct numeraPlugin_s {
  void* handle;
  hpxFunctionPointer entry;
};

numeraPlugin* numeraLoadPlugin(const char* path, char* reason, size_t reasonSize) {
  auto fail = [&](const char* why) -> numeraPlugin* {
    if (reason != nullptr && reasonSize > 0) numera::CopyCut(reason, reasonSize, why);
    return nullptr;
  };
  if (path == nullptr || *path == '\0') return fail("no plug-in path given");
  // dlopen searches the library folders for a bare name; a plug-in named
  // without a folder is meant to be in the current one.
  char local[4096];
  const char* name = path;
  if (std::strchr(path, '/') == nullptr) {
    if (std::strlen(path) + 3 > sizeof local) return fail("plug-in path too long");
    std::snprintf(local, sizeof local, "./%s", path);
    name = local;
  }
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(why != nullptr ? why : "cannot load the plug-in");
  }
  dlerror();
  void* symbol = dlsym(handle, "hpxFunction");
  if (symbol == nullptr) {
    dlclose(handle);
    return fail("the plug-in has no entry hpxFunction");
  }
  numeraPlugin* plugin = new (std::nothrow) numeraPlugin_s;
  if (plugin == nullptr) {
    dlclose(handle);
    return fail("out of memory");
  }
  plugin->handle = handle;
  plugin->entry = reinterpret_cast<hpxFunctionPointer>(symbol);
  return plugin;
}

hpxFunctionPointer numeraPluginEntry(const numeraPlugin* plugin) { return plugin->entry; }

void numeraUnloadPlugin(numeraPlugin* plugin) {
  if (plugin == nullptr) return;
  dlclose(plugin->handle);
  delete plugin;
}

}  // extern "C"
