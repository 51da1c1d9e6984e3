// Loading plug-ins on Windows: DLLs through the Windows loader.
#define NUMERA_BUILDING_HOST 1
#include "numera/numera_host.h"

#include <windows.h>

#include <new>
#include <string>

#include "numera/plugin_loader.h"
#include "platform/win32_support.h"

extern "C" {

struct numeraPlugin_s {
  HMODULE module;
  hpxFunctionPointer entry;
};

numeraPlugin* numeraLoadPlugin(const char* path, char* reason, size_t reasonSize) {
  auto fail = [&](const std::string& why) -> numeraPlugin* {
    if (reason != nullptr && reasonSize > 0) numera::CopyCut(reason, reasonSize, why.c_str());
    return nullptr;
  };
  if (path == nullptr || *path == '\0') return fail("no plug-in path given");
  // LoadLibrary searches the program's folder and the system folders for a
  // bare name; a plug-in named without a folder is meant to be in the
  // current one.
  std::string name = path;
  if (name.find_first_of("\\/:") == std::string::npos) name = ".\\" + name;
  std::wstring wide = platform::win32::FilePathForSystem(name);
  // No "cannot load" box of the system: the reason goes to the caller.
  UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD error = GetLastError();
  SetErrorMode(oldMode);
  if (module == nullptr) return fail(std::string(path) + ": " + platform::win32::SystemErrorText(error));
  FARPROC symbol = GetProcAddress(module, "hpxFunction");
  if (symbol == nullptr) {
    FreeLibrary(module);
    return fail("the plug-in has no entry hpxFunction");
  }
  numeraPlugin* plugin = new (std::nothrow) numeraPlugin_s;
  if (plugin == nullptr) {
    FreeLibrary(module);
    return fail("out of memory");
  }
  plugin->module = module;
  plugin->entry = reinterpret_cast<hpxFunctionPointer>(reinterpret_cast<void*>(symbol));
  return plugin;
}

hpxFunctionPointer numeraPluginEntry(const numeraPlugin* plugin) { return plugin->entry; }

void numeraUnloadPlugin(numeraPlugin* plugin) {
  if (plugin == nullptr) return;
  FreeLibrary(plugin->module);
  delete plugin;
}

}  // extern "C"
