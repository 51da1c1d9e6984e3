// Sizerconv: instrument data files (".O30", ".S80", ".S82") into CSV.
//   Sizerconv INPUT??OUTPUT     (or INPUT ?? OUTPUT; no arguments: FileNames.txt)

#include "shell/sizerconv_app.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  platform::ProgramArguments args(argc, argv);
  CSizerconvApp app(args.Count(), args.Values());
  return app.InitInstance();
}
