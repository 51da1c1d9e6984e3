/*
 * Runs each fuzzer input through the .S80 reader, export and inversion.
 */
#include "datafile/smps_file.h"
#include "fuzz/smps_reader_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzSmpsReader<datafile::SmpsFile>(data, size, ".S80", ExportSmpsCsv);
  return 0;
}
