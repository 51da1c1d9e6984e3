#pragma once
// Mobiconv: converts one ".N10" data file of the scanning mobility sizer, with
// the files that continue its measurement, into one CSV file, and reports the
// outcome as a result code on standard output and as the exit status.

#include <memory>
#include <string>

#include "datafile/dvm_file.h"
#include "mobiconv/dvm_export.h"
#include "datafile/dvm_file.h"
#include "shell/result_codes.h"

class CMobiconvApp {
 public:
  CMobiconvApp(int argc = 0, const char* const* argv = nullptr);
  virtual ~CMobiconvApp();

  // Runs the whole conversion, writes the result code to standard output and
  // returns it (the process's exit status).
  int InitInstance();
  // The conversion without the report.
  int Run();

  // Writes the CSV of the open reader; see mobiconv::ExportDvmCsv.
  bool ExportDvmCsv();
  // The file the CSV goes to: the adjusted output path with ".tmp".
  std::string CsvPath() const;

  int resultCode = mobiconv::kResultDone;
  std::string inputPath;
  std::string outputPath;
  bool pathsPresent = false;
  // The file of the input's chain that the CSV would have overwritten, when
  // that refused the conversion (result 3).
  std::string outputIsInput;
  // Kept open until the process ends.
  std::unique_ptr<datafile::DvmFile> reader;

 private:
  int argc_;
  const char* const* argv_;
};

namespace mobiconv {

// A path whose fourth character from the end is "." loses its last four
// characters; a shorter path counts as one without an extension.
std::string RemoveExtension(const std::string& path);
// The data file a given input path names: its extension, whatever it is,
// replaced by ".N10" ("run.txt" and "run" both give "run.N10").
std::string AdjustInputPath(const std::string& path);

}  // namespace mobiconv
