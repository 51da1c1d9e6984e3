// Scanning sizer files (".N10"): the input becomes a file or a chain of up to
// three files; it is opened, every record is selected and the CSV is written.

#include <cstdint>

#include "datafile/dvm_file.h"
#include "fuzz/fuzz_support.h"
#include "mobiconv/dvm_export.h"
#include "shell/problem_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::QuietMessageBoxes();
  auto paths = fuzzsupport::WriteChainFiles(data, size, "chain", ".N10");
  datafile::DvmFile reader;
  PresentProblemsOf(reader);  // the boxes and the chain question, as the converter shows them
  std::string path = paths[fuzzsupport::ChosenChainFile(data, size, paths.size())];
  if (!reader.OpenDataFile(path)) return 0;
  reader.HasSecondArray();
  for (std::uint32_t n = 0; n <= reader.GetTotalRecordCount() && n < 100000; ++n) reader.SelectRecord(n);
  mobiconv::ExportDvmCsv(&reader, fuzzsupport::ScratchFolder() + "/out");
  return 0;
}
