// Sizerconv: instrument data files (".O30", ".S80", ".S82") into CSV.
//   Sizerconv INPUT??OUTPUT     (or INPUT ?? OUTPUT; no arguments: FileNames.txt)

#include "shell/sizerconv_app.h"

int main(int argc, char** argv) {
  CSizerconvApp app(argc, argv);
  return app.InitInstance();
}
