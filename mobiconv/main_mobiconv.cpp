// Mobiconv: scanning mobility sizer files (".N10") into CSV.
//   Mobiconv INPUT??OUTPUT     (or INPUT ?? OUTPUT; no arguments: FileNames.txt)
// The CSV is written to OUTPUT with its extension replaced by ".tmp".

#include "mobiconv/mobiconv_app.h"
#include "platform/command_line.h"

int main(int argc, char** argv) {
  platform::ProgramArguments args(argc, argv);
  CMobiconvApp app(args.Count(), args.Values());
  return app.InitInstance();
}
