// Mobiconv: scanning mobility sizer files (".N10") into CSV.
//   Mobiconv INPUT??OUTPUT     (or INPUT ?? OUTPUT; no arguments: FileNames.txt)
// The CSV is written to OUTPUT with its extension replaced by ".tmp".

#include "mobiconv/mobiconv_app.h"

int main(int argc, char** argv) {
  CMobiconvApp app(argc, argv);
  return app.InitInstance();
}
