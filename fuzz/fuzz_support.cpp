/*
 * Turns one fuzz input into a chain of one to three files on disk and answers the readers' message
 * boxes without a user. The input's first bytes steer the split and the remainder becomes the
 * files' contents, cut in order with no byte lost or repeated. File names repeat from input to
 * input within a process, so each chain replaces the one before it in the same folder.
 */
#include "fuzz/fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/message_box.h"

namespace fuzzsupport {

const std::string& ScratchFolder() {
  // Never destroyed: the exit handler below still needs it.
  static const std::string& folder = *new std::string([] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    auto dir = base / ("fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir.string();
  }());
  // A static, so the handler is registered once, and only after the folder name exists.
  static const bool removeAtExit = std::atexit(RemoveScratchFolder) == 0;
  (void)removeAtExit;
  return folder;
}

// Leaves nothing behind in the (memory-backed) scratch place when the process
// ends normally; a crashing input's files stay for the post-mortem.
void RemoveScratchFolder() {
  // The error code keeps a failed removal from throwing inside the exit handler, which would
  // terminate the process.
  std::error_code ec;
  std::filesystem::remove_all(ScratchFolder(), ec);
}

void QuietMessageBoxes() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& box) {
    // Counts across inputs: the first question gets Yes, the second No.
    static unsigned turn = 0;
    if (box.buttons == platform::BoxButtons::Ok) return platform::BoxAnswer::Ok;
    return (turn++ % 2) ? platform::BoxAnswer::No : platform::BoxAnswer::Yes;
  });
}

std::vector<std::string> WriteChainFiles(const std::uint8_t* data, std::size_t size, const std::string& stem,
                                         const std::string& ext) {
  return WriteChainFilesIn(ScratchFolder(), data, size, stem, ext);
}

std::size_t ChosenChainFile(const std::uint8_t* data, std::size_t size, std::size_t files) {
  // With several files this byte is also the low byte of the first cut.
  return size > 1 ? data[1] % files : 0;
}

std::vector<std::string> WriteChainFilesIn(const std::string& folder, const std::uint8_t* data, std::size_t size,
                                           const std::string& stem, const std::string& ext) {
  std::size_t files = 1;
  if (size > 0) {
    files = 1 + data[0] % 3;
    ++data;
    --size;
  }
  std::vector<std::size_t> cuts;
  for (std::size_t i = 1; i < files; ++i) {
    std::size_t cut = 0;
    if (size >= 2) {
      // Little-endian, in steps of 16 bytes: 0x03 0x00 gives 48.
      cut = static_cast<std::size_t>(data[0] | (data[1] << 8)) * 16;
      data += 2;
      size -= 2;
    }
    cuts.push_back(cut);
  }
  std::vector<std::string> paths;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < files; ++i) {
    // A cut is a length from the previous file's end, clamped to the data left. With 100 bytes and
    // cuts 48 and 80 the files get 48, 52 and 0 bytes.
    std::size_t end = i + 1 < files ? std::min(size, begin + cuts[i]) : size;
    std::string path = folder + "/" + stem + "_" + std::to_string(i + 1) + ext;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + begin), static_cast<std::streamsize>(end - begin));
    paths.push_back(path);
    begin = end;
  }
  // Remove the files a longer chain of an earlier input left behind.
  for (std::size_t i = files; i < 3; ++i) {
    std::filesystem::remove(folder + "/" + stem + "_" + std::to_string(i + 1) + ext);
  }
  return paths;
}

}  // namespace fuzzsupport
