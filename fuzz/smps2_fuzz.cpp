/*
 * Runs each fuzzer input through the .S82 reader, export and inversion.
 */
#include "datafile/smps2_file.h"
#include "fuzz/smps_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSmpsReader<datafile::Smps2File>(data, size, ".S82", ExportSmps2Csv);
  return 0;
}
