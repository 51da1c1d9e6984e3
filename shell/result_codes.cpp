#include "shell/result_codes.h"

#include <cstdio>

#include "platform/terminal.h"

namespace {

std::string OutputProblem(const std::string& what, const std::string& path) {
  return what + " " + path +
         " could not be created or written completely: its folder may be missing or not writable, "
         "a file of that name may be read-only, or the disk may be full.";
}

std::string NotOpened(const std::string& kind, const RunOutcome& o) {
  std::string line = "the input " + o.input + " does not open as " + kind + " data file";
  if (!o.readerError.empty()) line += ": " + o.readerError;
  if (line.back() != '.') line += '.';
  return line;
}

}  // namespace

std::string ExplainSizerconvResult(const RunOutcome& o) {
  std::string why;
  switch (o.code) {
    case kResultDone: return {};
    case kResultNoReader: why = "no reader could be created (out of memory)."; break;
    case kResultNotOpened: why = NotOpened("a", o); break;
    case kResultCsvFailed: why = OutputProblem("the CSV file", o.output); break;
    case kResultBinFailed: why = OutputProblem("the companion file", o.output); break;
    case kResultBadPaths:
      why = o.badExtension ? "the input " + o.input + " does not end in .O30, .S80 or .S82 (upper case)."
                           : "an input path and an output path are needed.";
      why +=
          "\nUsage: Sizerconv INPUT??OUTPUT\n"
          "       Sizerconv INPUT ?? OUTPUT\n"
          "       Sizerconv            (line 1 input, line 2 output of FileNames.txt beside the program)\n"
          "INPUT ends in .O30, .S80 or .S82; an OUTPUT without any \".\" gets \".tmp\" appended.";
      break;
    default: why = "result " + std::to_string(o.code) + "."; break;
  }
  return "Sizerconv: " + why;
}

std::string ExplainMobiconvResult(const RunOutcome& o) {
  std::string why;
  switch (o.code) {
    case mobiconv::kResultDone: return {};
    case mobiconv::kResultNoReader: why = "no reader could be created (out of memory)."; break;
    case mobiconv::kResultNotOpened: why = NotOpened("an .N10", o); break;
    case mobiconv::kResultOutputFailed: why = OutputProblem("the CSV file", o.output); break;
    case mobiconv::kResultSecondArray:
      why = "the input " + o.input + " records a second value array per record, which the CSV cannot hold; "
            "nothing was written.";
      break;
    case mobiconv::kResultBadPaths:
      why =
          "an input path and an output path are needed.\n"
          "Usage: Mobiconv INPUT??OUTPUT\n"
          "       Mobiconv INPUT ?? OUTPUT\n"
          "       Mobiconv             (line 1 input, line 2 output of FileNames.txt beside the program)\n"
          "INPUT's extension is replaced by .N10; OUTPUT's by .tmp.";
      break;
    default: why = "result " + std::to_string(o.code) + "."; break;
  }
  return "Mobiconv: " + why;
}

void ReportResultCode(int resultCode, const std::string& explanation) {
  std::printf("%d\n", resultCode);
  std::fflush(stdout);
  if (!explanation.empty() && platform::StandardErrorIsTerminal()) {
    std::fprintf(stderr, "%s\n", explanation.c_str());
    std::fflush(stderr);
  }
}
