#pragma once
// The SMPS CSV: a header block of "label,value" lines from the file header,
// then the sample table with one column group per sample, whose raw-data
// section lists, per 0.1 s time bin, each sample's diameter, count and dead
// time. Lines end in CR LF; texts from the data file are copied byte for
// byte, without quoting.

#include <cstdint>
#include <string>

#include "export/columns.h"
#include "platform/calendar.h"
#include "platform/text_output.h"
#include "smpscalc/smps_sample.h"

namespace datafile {
class SmpsFile;
class Smps2File;
}  // namespace datafile

// The file kinds whose raw-data time column differs: ".S80" prints the bin's
// time in tenths of a second, ".S82" in steps of 0.02 s.
enum class SmpsCsvKind { S80 = 1, S82 = 2 };

// What the header block shows: values of the chain's first file header.
struct SmpsHeaderValues {
  std::string sampleFile;
  std::uint16_t classifierModel = 0;
  std::uint16_t dmaModel = 0;
  double dmaInnerRadius = 0.0;
  double dmaOuterRadius = 0.0;
  double dmaLength = 0.0;
  std::uint16_t cpcModel = 0;
  double refViscosity = 0.0;
  double refMeanFreePath = 0.0;
  double refTemperature = 0.0;
  double refPressure = 0.0;
};

// The header values of an opened reader.
SmpsHeaderValues SmpsHeaderValuesOf(const datafile::SmpsFile& reader);
SmpsHeaderValues SmpsHeaderValuesOf(const datafile::Smps2File& reader);

// The seventeen header lines, written regardless of the stream's state.
void WriteSmpsHeaderBlock(platform::TextOutputFile& out, const SmpsHeaderValues& values);
// The header block from an opened reader; nothing when there is no reader.
void WriteSmpsHeader(platform::TextOutputFile& out, const datafile::SmpsFile* reader);
void WriteSmps2Header(platform::TextOutputFile& out, const datafile::Smps2File* reader);

// Writes every row of the sample table, the raw-data section included, and
// then empties `samples`. A stream that has already failed gets nothing, and
// the samples are left as they are. `cpcModel` (the file header's counter
// model code) chooses how the status words read.
void WriteSampleTable(platform::TextOutputFile& out, SmpsSampleArray& samples, std::uint16_t cpcModel,
                      SmpsCsvKind kind, char separator = ',');

// The raw-data section: a title line, then one row per bin up to the longest
// counts array of the samples.
void WriteRawData(platform::TextOutputFile& out, const SmpsSampleArray& samples, SmpsCsvKind kind,
                  char separator = ',');

// The "Date" and "Start Time" cells of a sample start: local time as "%x"
// and "%X" of the "C" locale (MM/DD/YY, HH:MM:SS); empty when the time has no
// local calendar form.
std::string SampleDateText(platform::CalendarTime time);
std::string SampleTimeText(platform::CalendarTime time);

// A sample's value in a column of the sample table, as the CSV prints it and
// the data frames hold it: numbers (flows in L/min; flags 1 or 0) and texts
// (the status texts of `cpcModel`). A column of another kind gives 0 or
// nothing.
double SampleReal(columns::SmpsColumn column, const SMPSSample& sample);
std::int64_t SampleInteger(columns::SmpsColumn column, const SMPSSample& sample);
void AppendSampleText(std::string& out, columns::SmpsColumn column, const SMPSSample& sample,
                      std::uint16_t cpcModel);

// The "Impactor Type(cm)" cell: "None" for code 1, else "0.0" and the code.
std::string ImpactorTypeText(std::uint16_t impactorType);
