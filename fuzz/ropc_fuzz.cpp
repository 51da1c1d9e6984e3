// Optical sizer files (".O30"): the input becomes a file or a chain of up to
// three files; it is opened, every record is selected and the CSV and its
// companion table are written.

#include <cstdint>

#include "datafile/ropc_file.h"
#include "export/ops_export.h"
#include "fuzz/fuzz_support.h"
#include "shell/problem_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzsupport::QuietMessageBoxes();
  auto paths = fuzzsupport::WriteChainFiles(data, size, "chain", ".O30");
  datafile::RopcFile reader;
  PresentProblemsOf(reader);  // the boxes and the chain question, as the converter shows them
  std::string path = paths[fuzzsupport::ChosenChainFile(data, size, paths.size())];
  if (!reader.OpenDataFile(path)) return 0;
  for (std::uint32_t n = 0; n <= reader.GetTotalRecordCount(); ++n) reader.SelectRecord(n);
  ExportOpsCsv(reader, fuzzsupport::ScratchFolder() + "/out.csv");
  return 0;
}
