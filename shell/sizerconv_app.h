#pragma once
// Sizerconv: converts one instrument data file (".O30", ".S80" or ".S82") and
// the files that continue its measurement into one CSV file, and reports the
// outcome as a result code on standard output and as the exit status.

#include <memory>
#include <string>

#include "datafile/data_file.h"
#include "shell/result_codes.h"
#include "smpscalc/smps_sample.h"


// Kinds of input, told by the extension.
enum FileKind : int { kKindNone = -1, kKindOps = 0, kKindSmps = 1, kKindSmps2 = 2 };

class CSizerconvApp {
 public:
  CSizerconvApp(int argc, const char* const* argv);
  virtual ~CSizerconvApp();

  // Runs the whole conversion, writes the result code to standard output and
  // returns it (the process's exit status).
  int InitInstance();
  // The conversion without the report.
  int Run();

  bool ExportOpsCsv();
  bool ExportSmpsCsv();
  bool ExportSmps2Csv();

  int resultCode = kResultDone;
  int fileKind = kKindNone;
  std::string inputPath;
  std::string outputPath;
  // The reader's reason (the text of its refusal) when the input did not open.
  std::string readerError;
  // The file of the input's chain that the output (or, for result 4, its
  // companion) names, when that refused the conversion.
  std::string outputIsInput;
  std::unique_ptr<datafile::DataFile> reader;
  char separator = ',';
  // The samples of an SMPS export; filled and emptied within one export.
  SmpsSampleArray sampleArray;

 private:
  // Takes the result code of an export's problems; whether it completed.
  bool Finish(const datafile::ExportStatus& status);

  int argc_;
  const char* const* argv_;
};

// The kind of an input path by its last four characters (case-sensitive);
// kKindNone for any other ending.
int FileKindOf(const std::string& inputPath);
