#pragma once
// The result codes of both converters, in one place. A converter prints its
// code on standard output and ends with it as exit status; callers (the
// instrument manager software, scripts) act on the number alone.
//
// For a person at a terminal a non-zero code also gets one line on standard
// error saying why in plain words. That line appears only when standard error
// is a terminal, so what a calling program reads never changes.

#include <string>
#include <vector>

#include "datafile/data_file.h"

// Sizerconv.
enum SizerconvResult : int {
  kResultDone = 0,
  kResultNoReader = 1,
  kResultNotOpened = 2,
  kResultCsvFailed = 3,  // the CSV could not be created or written completely
  kResultBinFailed = 4,  // the same for the ".bin" companion of an ".O30" export
  kResultBadPaths = 5,
};

namespace mobiconv {

// Mobiconv.
enum MobiconvResult : int {
  kResultDone = 0,
  kResultNoReader = 1,
  kResultNotOpened = 2,
  kResultOutputFailed = 3,
  kResultSecondArray = 4,
  kResultBadPaths = 5,
};

}  // namespace mobiconv

// Codes 1 to 3 and 5 mean the same for both programs.
static_assert(int{kResultNoReader} == int{mobiconv::kResultNoReader} &&
              int{kResultNotOpened} == int{mobiconv::kResultNotOpened} &&
              int{kResultCsvFailed} == int{mobiconv::kResultOutputFailed} &&
              int{kResultBadPaths} == int{mobiconv::kResultBadPaths});

enum class Converter { Sizerconv, Mobiconv };

// The result code a problem gives a run of `converter` (from the table in
// result_codes.cpp); 0 for a problem the conversion reads past.
int ResultCodeOf(Converter converter, datafile::FileProblem::Kind kind);
// The code of the first of `problems` that gives one; 0 when none does.
int ResultCodeOf(Converter converter, const std::vector<datafile::FileProblem>& problems);

// What a run knew when it ended, for the plain-words line.
struct RunOutcome {
  int code = 0;
  std::string input;        // the input path as the converter used it
  std::string output;       // the output path as the converter used it
  std::string readerError;  // the reader's reason for refusing the input, for code 2
  bool badExtension = false;  // code 5 for an input of no known kind
  std::string outputIsInput;  // codes 3 and 4: the file of the input's chain the output names
  std::string outputError;    // codes 3 and 4: the system's reason, where known (OutputErrorText)
};

// The system's reason for the last output file of this thread whose
// creation or writing failed ("No space left on device"); empty when none.
std::string OutputErrorText();

// The plain-words line for a non-zero result (empty for 0), with the usage
// text after it for result 5.
std::string ExplainSizerconvResult(const RunOutcome& outcome);
std::string ExplainMobiconvResult(const RunOutcome& outcome);

// Writes the result code and a line end to standard output; when standard
// error is a terminal, also `explanation` there.
void ReportResultCode(int resultCode, const std::string& explanation = {});
