#pragma once
// The columns of each data file kind, one table per kind: what every output
// (the converters' CSV, the Python package's data frames, its tidy CSV and
// netCDF files) calls a value, in which unit it is, what it means and how
// the CSV prints it. The CSV writers take their labels from here, the
// Python module hands the tables over (`_core.columns`).
//
// A table lists its columns in the CSV's order; columns only one output has
// are marked so (`where`), and keep their place among the others.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace columns {

// The type of a column's values in the data frames.
enum class Type { Int64, Int32, UInt32, Int8, Bool, Real, Text, Time };

// How the CSV prints a cell of the column.
enum class Print {
  None,         // not in the CSV
  Int,          // platform::AppendInt
  UInt,         // platform::AppendUInt
  Real,         // platform::AppendReal (printf's %g)
  Fixed,        // platform::AppendFixed with `decimals`
  ChannelCell,  // mobiconv::AppendChannelCell (.N10 concentrations)
  Text,         // the text as it is (or as the column's description says)
};

// Where a column appears.
enum Where : unsigned { kCsv = 1u, kFrame = 2u, kBoth = kCsv | kFrame };

struct Column {
  std::string_view name;         // identifier: lower case words joined by "_" (netCDF variable names)
  std::string_view label;        // the CSV's label, and the data frames' column name
  std::string_view unit;         // UDUNITS-2; "1" for numbers without a unit; empty for texts and flags
  Type type;                     // in the data frames
  std::string_view description;  // one line
  Print print;                   // in the CSV
  int decimals;                  // for Print::Fixed
  unsigned where;                // kCsv, kFrame or both
  std::string_view fixed = {};   // the value the CSV always prints in the column, if any
};

// The tables.
enum class Table {
  SmpsHeader,   // ".S80"/".S82" header block
  SmpsSamples,  // ".S80"/".S82" sample table, one column per sample in the CSV
  SmpsCounts,   // the long form of the raw data: one row per sample and time bin
  OpsHeader,    // ".O30" header lines
  OpsRecords,   // ".O30" records
  OpsLong,      // the long form of the ".O30" channels: one row per record and channel
  N10Header,    // ".N10" header lines
  N10Records,   // ".N10" records
  N10Long,      // the long form of the ".N10" channels
};

std::span<const Column> ColumnsOf(Table table);

// The table a name picks: "smps_header", "smps", "smps_counts", "o30_header",
// "o30", "o30_long", "n10_header", "n10", "n10_long".
std::optional<Table> TableNamed(std::string_view name);
std::string_view TableName(Table table);

std::string_view TypeName(Type type);    // "int64", "int32", "uint32", "int8", "bool", "float64", "text", "datetime64[ns]"
std::string_view PrintName(Print print);  // "int", "uint", "real", "fixed", "channel", "text", ""

// The columns of each table by position, for the writers and readers that
// fill them. Each enumeration lists every column of its table in order.
enum class SmpsHeaderColumn : std::size_t {
  SampleFile, ClassifierModel, DmaModel, DmaInnerRadius, DmaOuterRadius, DmaLength, CpcModel,
  RefViscosity, RefMeanFreePath, RefTemperature, RefPressure, ChannelsPerDecade, MultipleChargeCorrection,
  AggregateAnalysis, DiffusionCorrection, Units, Weight, Count
};
enum class SmpsColumn : std::size_t {
  SampleNumber, Date, StartTime, ScanUpTime, RetraceTime, DownScanFirst, ScansPerSample, ImpactorType,
  SheathFlow, AerosolFlow, CpcInletFlow, CpcSampleFlow, LowVoltage, HighVoltage, LowerSize, UpperSize,
  Density, Title, StatusFlag, StatusWord, DelayTime, TransitTime, ImpactorD50, Comment, SoftwareVersion,
  HvPolarity, SheathTemperature, SheathPressure, RelativeHumidity, TubeLength, DelayTimeAdjust, PurgeTime,
  ClassifierSerial, NeutralizerSerial, DmaSerial, DetectorSerial, NeutralizerModel, Viscosity, MeanFreePath,
  Readable, Count
};
enum class SmpsCountsColumn : std::size_t {
  SampleNumber, Time, Bin, BinTime, Diameter, Counts, DeadTime, Count
};
enum class OpsHeaderColumn : std::size_t {
  InstrumentName, ModelNumber, SerialNumber, FirmwareVersion, CalibrationDate, ProtocolName, TestStartTime,
  TestStartDate, TestLength, SampleInterval, SampleIntervalSeconds, ChannelsEnabled, CutPoint, Alarm, AlarmUnits,
  Density, RefractiveIndex, SizeCorrectionFactor, FlowCal, DeadTimeCorrection, Errors, NumberOfSamples, Count
};
enum class OpsColumn : std::size_t {
  ElapsedTime, Channel, DeadTime, Temperature, Humidity, Pressure, Alarms, Errors, ErrorFlags, TimeStamp,
  Readable, Count
};
enum class OpsLongColumn : std::size_t {
  RecordNumber, Time, Channel, ElapsedTime, LowerCutPoint, UpperCutPoint, Counts, Count
};
enum class N10HeaderColumn : std::size_t {
  Title, Mode, SerialNumber, LastCalibrated, InstrumentName, NumberOfSamples, ConcentrationTitle, Count
};
enum class N10Column : std::size_t {
  FileIndex, SampleNumber, DateTime, Channel, TotalConcentration, Median, Mean, GeometricMean, Mode,
  GeometricStdDev, ParticleDensity, FirmwareVersion, Status, StatusWord, Readable, Count
};
enum class N10LongColumn : std::size_t {
  SampleNumber, Time, Channel, Diameter, Concentration, Count
};

const Column& Of(SmpsHeaderColumn column);
const Column& Of(SmpsColumn column);
const Column& Of(SmpsCountsColumn column);
const Column& Of(OpsHeaderColumn column);
const Column& Of(OpsColumn column);
const Column& Of(OpsLongColumn column);
const Column& Of(N10HeaderColumn column);
const Column& Of(N10Column column);
const Column& Of(N10LongColumn column);

// Appends a number as the column's Print says: Real, Fixed (its decimals);
// any other print as Real.
void AppendNumber(std::string& out, const Column& column, double value);
// Appends an integer as the column's Print says: Int or UInt (the value taken
// as unsigned 64-bit); any other print as Int.
void AppendInteger(std::string& out, const Column& column, std::int64_t value);

// The label of a column, for the writers.
template <class Id>
std::string_view Label(Id column) {
  return Of(column).label;
}

}  // namespace columns
