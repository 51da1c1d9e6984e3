/*
 * Describes the columns of the exported tables by name, label, unit, type and print form, and
 * hands these descriptions to callers. A single column is reached through an Of overload, which
 * uses its id as a row index; whole tables are reached through kTables by ColumnsOf and
 * TableNamed. Ids and rows are tied by position alone, so rows, enumerators and the size
 * assertions have to change together. AppendNumber and AppendInteger then write a value in the
 * form its column asks for. The tables are constants, so no call depends on an earlier one.
 */
#include "export/columns.h"

#include <array>

#include "platform/number_format.h"

namespace columns {
namespace {

using enum Type;
// Short names for three Print values. Print also has Text and Real, which Type already brings in
// through using enum, so importing Print the same way would clash; those two stay written out as
// Print::Text and Print::Real.
constexpr Print UInt = Print::UInt;
constexpr Print Fixed = Print::Fixed;
constexpr Print ChannelCell = Print::ChannelCell;

// ".S80"/".S82" header block: "label,value" lines.
constexpr Column kSmpsHeader[] = {
    {"sample_file", "Sample File", "", Text, "path of the chain's first file", Print::Text, 0, kBoth},
    {"classifier_model", "Classifier Model", "1", Int64, "model code of the classifier", UInt, 0, kBoth},
    {"dma_model", "DMA Model", "1", Int64, "model code of the DMA", UInt, 0, kBoth},
    {"dma_inner_radius", "DMA Inner Radius(cm)", "m", Real, "inner electrode radius of the DMA (in m, whatever the label says)", Print::Real, 0, kBoth},
    {"dma_outer_radius", "DMA Outer Radius(cm)", "m", Real, "outer electrode radius of the DMA (in m, whatever the label says)", Print::Real, 0, kBoth},
    {"dma_characteristic_length", "DMA Characteristic Length(cm)", "m", Real, "characteristic length of the DMA (in m, whatever the label says)", Print::Real, 0, kBoth},
    {"cpc_model", "CPC Model", "1", Int64, "model code of the particle counter; chooses how status words read", UInt, 0, kBoth},
    {"reference_gas_viscosity", "Reference Gas Viscosity (Pa*s)", "Pa s", Real, "viscosity of the reference gas", Print::Real, 0, kBoth},
    {"reference_mean_free_path", "Reference Mean Free Path (m)", "m", Real, "mean free path of the reference gas", Print::Real, 0, kBoth},
    {"reference_gas_temperature", "Reference Gas Temperature (K)", "K", Real, "temperature of the reference gas", Print::Real, 0, kBoth},
    {"reference_gas_pressure", "Reference Gas Pressure (kPa)", "kPa", Real, "pressure of the reference gas", Print::Real, 0, kBoth},
    {"channels_per_decade", "Channels/Decade", "1", Int64, "always 64", Print::Text, 0, kCsv, "64"},
    {"multiple_charge_correction", "Multiple Charge Correction", "", Text, "always FALSE: the CSV holds raw counts", Print::Text, 0, kCsv, "FALSE"},
    {"nanoparticle_aggregate_mobility_analysis", "Nanoparticle Aggregate Mobility Analysis", "", Text, "always FALSE", Print::Text, 0, kCsv, "FALSE"},
    {"diffusion_correction", "Diffusion Correction", "", Text, "always FALSE", Print::Text, 0, kCsv, "FALSE"},
    {"units", "Units", "", Text, "always dw/dlogDp", Print::Text, 0, kCsv, "dw/dlogDp"},
    {"weight", "Weight", "", Text, "always Number", Print::Text, 0, kCsv, "Number"},
};

// ".S80"/".S82" sample table: a row per column, a cell per sample. The raw
// data section sits between "D50(nm)" and "Comment".
constexpr Column kSmpsSamples[] = {
    {"sample_number", "Sample #", "1", Int64, "number of the sample in the chain, from 1", UInt, 0, kBoth},
    {"date", "Date", "", Text, "local date of the sample start, MM/DD/YY", Print::Text, 0, kCsv},
    {"start_time", "Start Time", "", Text, "local time of the sample start, HH:MM:SS", Print::Text, 0, kCsv},
    {"scan_up_time", "Scan Up Time(s)", "s", Int64, "duration of the up scan", UInt, 0, kBoth},
    {"retrace_time", "Retrace Time(s)", "s", Int64, "duration of the retrace (down scan)", UInt, 0, kBoth},
    {"down_scan_first", "Down Scan First", "", Bool, "the scan starts with the retrace (TRUE/FALSE)", Print::Text, 0, kBoth},
    {"scans_per_sample", "Scans Per Sample", "1", Int64, "number of scans the sample's counts sum", UInt, 0, kBoth},
    {"impactor_type_cm", "Impactor Type(cm)", "", Text, "impactor nozzle: None, or 0.0 and the nozzle code", Print::Text, 0, kBoth},
    {"sheath_flow", "Sheath Flow(lpm)", "L/min", Real, "sheath flow of the DMA", Print::Real, 0, kBoth},
    {"aerosol_flow", "Aerosol Flow(lpm)", "L/min", Real, "aerosol flow of the DMA", Print::Real, 0, kBoth},
    {"cpc_inlet_flow", "CPC Inlet Flow(lpm)", "L/min", Real, "inlet flow of the counter (always 0)", Print::Real, 0, kCsv},
    {"cpc_sample_flow", "CPC Sample Flow(lpm)", "L/min", Real, "sample flow of the counter (always 0)", Print::Real, 0, kCsv},
    {"low_voltage", "Low Voltage", "V", Real, "lowest DMA voltage of the scan", Print::Real, 0, kBoth},
    {"high_voltage", "High Voltage", "V", Real, "highest DMA voltage of the scan", Print::Real, 0, kBoth},
    {"lower_size", "Lower Size(nm)", "nm", Real, "smallest diameter of the size range", Print::Real, 0, kBoth},
    {"upper_size", "Upper Size(nm)", "nm", Real, "largest diameter of the size range", Print::Real, 0, kBoth},
    {"density", "Density(g/cc)", "g cm-3", Real, "particle density", Print::Real, 0, kBoth},
    {"title", "Title", "", Text, "title of the sample as recorded", Print::Text, 0, kBoth},
    {"status_flag", "Status Flag", "", Text, "status texts of the counter's status word", Print::Text, 0, kBoth},
    {"status_word", "Status Word", "", Int64, "the counter's status word as recorded (16 bits)", Print::None, 0, kFrame},
    {"td", "td(s)", "s", Real, "delay time between the DMA and the counter", Print::Real, 0, kBoth},
    {"tf", "tf(s)", "s", Real, "transit time through the DMA", Print::Real, 0, kBoth},
    {"d50", "D50(nm)", "nm", Real, "cut size of the impactor", Print::Real, 0, kBoth},
    {"comment", "Comment", "", Text, "comment of the sample as recorded", Print::Text, 0, kBoth},
    {"qev_version", "QEV Version", "", Text, "version of the recording software (NA: not recorded)", Print::Text, 0, kBoth},
    {"hv_polarity", "HV Polarity", "", Text, "polarity of the DMA high voltage: POS or NEG", Print::Text, 0, kBoth},
    {"sheath_temp", "Sheath Temp.", "degC", Real, "sheath gas temperature (-100: not recorded)", Print::Real, 0, kBoth},
    {"sheath_pressure", "Sheath Pressure", "", Real, "sheath gas pressure in the unit the file records (-100: not recorded)", Print::Real, 0, kBoth},
    {"relative_humidity", "Relative Humidity", "percent", Real, "relative humidity of the sample", Print::Real, 0, kBoth},
    {"tube_length", "Tube Length", "m", Real, "length of the sampling line (-1: not recorded)", Print::Real, 0, kBoth},
    {"delay_time_adj", "Delay Time Adj.", "s", Real, "adjustment of the delay time", Print::Real, 0, kBoth},
    {"purge_time", "Purge Time", "", Int64, "purge time in the unit the file records (printed as unsigned 32-bit)", UInt, 0, kBoth},
    {"classifier_sn", "Classifier SN", "", Text, "serial number of the classifier (NA: not recorded)", Print::Text, 0, kBoth},
    {"neutralizer_sn", "Neutralizer SN", "", Text, "serial number of the neutralizer (NA: not recorded)", Print::Text, 0, kBoth},
    {"dma_sn", "DMA SN", "", Text, "serial number of the DMA (NA: not recorded)", Print::Text, 0, kBoth},
    {"detector_sn", "Detector SN", "", Text, "serial number of the particle counter (NA: not recorded)", Print::Text, 0, kBoth},
    {"neutralizer_model", "Neutralizer Model", "1", Int64, "model code of the neutralizer (-1: not recorded)", Print::Int, 0, kBoth},
    {"viscosity", "Viscosity (Pa*s)", "Pa s", Real, "viscosity of the gas the diameters were computed with", Print::None, 0, kFrame},
    {"mean_free_path", "Mean Free Path (m)", "m", Real, "mean free path of the gas the diameters were computed with", Print::None, 0, kFrame},
    {"readable", "Readable", "", Bool, "the sample's record could be read", Print::None, 0, kFrame},
};

// The long form of the SMPS raw data (Measurement.counts(), the tidy CSV).
constexpr Column kSmpsCounts[] = {
    {"sample_number", "Sample #", "1", Int64, "number of the sample in the chain, from 1", Print::None, 0, kFrame},
    {"time", "time", "", Time, "start time of the sample", Print::None, 0, kFrame},
    {"bin", "Bin", "1", Int64, "number of the raw-data time bin in the scan, from 0", Print::None, 0, kFrame},
    {"bin_time", "Bin Time (s)", "s", Real, "time into the scan at which the bin's diameter is classified", Print::None, 0, kFrame},
    {"diameter", "Diameter (nm)", "nm", Real, "diameter of a singly charged particle classified in the bin", Print::Fixed, 6, kBoth},
    {"counts", "Counts", "1", UInt32, "raw counts of the particle counter in the bin", UInt, 0, kBoth},
    {"dead_time", "Dead Time", "", Real, "dead time of the particle counter in the bin, in the unit the file records", UInt, 0, kBoth},
};

// ".O30" header lines ("label,value"); the cut point line is repeated for
// bins 1 to 17 ("Bin 1 Cut Point (um)").
constexpr Column kOpsHeader[] = {
    {"instrument_name", "Instrument Name", "", Text, "always Optical Particle Sizer", Print::Text, 0, kCsv, "Optical Particle Sizer"},
    {"model_number", "Model Number", "", Text, "always 7510", Print::Text, 0, kCsv, "7510"},
    {"serial_number", "Serial Number", "", Text, "serial number of the instrument", Print::Text, 0, kBoth},
    {"firmware_version", "Firmware Version", "", Text, "not recorded (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"calibration_date", "Calibration Date", "", Text, "not recorded (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"protocol_name_number", "Protocol Name_Number", "", Text, "not recorded (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"test_start_time", "Test Start Time", "", Text, "local time of the first record, HH:MM:SS", Print::Text, 0, kCsv},
    {"test_start_date", "Test Start Date", "", Text, "local date of the first record, YYYY/MM/DD", Print::Text, 0, kCsv},
    {"test_length", "Test Length [D:H:M:S]", "", Text, "records times the sample interval", Print::Text, 0, kCsv},
    {"sample_interval_hms", "Sample Interval [H:M:S]", "", Text, "time between two records", Print::Text, 0, kCsv},
    {"sample_interval", "Sample Interval (s)", "s", Int64, "time between two records", Print::None, 0, kFrame},
    {"number_channels_enabled", "Number Channels Enabled", "1", Int64, "size channels the instrument counts in", Print::Int, 0, kBoth},
    {"cut_point", "Cut Point (um)", "um", Real, "lower bound of a size channel", Print::Fixed, 3, kCsv},
    {"alarm", "Alarm", "", Real, "alarm level, in the unit of Alarm Units", Print::Fixed, 3, kBoth},
    {"alarm_units", "Alarm Units", "", Text, "unit of the alarm level: #/cm3 or ug/m3", Print::Text, 0, kFrame},
    {"density", "Density", "g cm-3", Real, "particle density of the first record", Print::Fixed, 2, kBoth},
    {"refractive_index", "Refractive Index", "", Text, "not recorded", Print::Text, 0, kCsv, "0.000+0.000j"},
    {"size_correction_factor", "Size Correction Factor", "1", Int64, "not recorded", Print::Text, 0, kCsv, "0"},
    {"flowcal", "FlowCal", "", Text, "not recorded (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"deadtime_correction_factor", "DeadTime Correction Factor", "1", Real, "dead-time correction factor (the CSV drops its fraction)", Print::Int, 0, kBoth},
    {"errors", "Errors", "", Text, "not recorded (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"number_of_samples", "Number of Samples", "1", Int64, "records of the chain", Print::Int, 0, kBoth},
};

// ".O30" records, one CSV row each; the channel column is repeated for bins
// 1 to 17 ("Bin 1"); the frames label the channels by their cut points.
constexpr Column kOpsRecords[] = {
    {"elapsed_time", "Elapsed Time [s]", "s", Int64, "record number times the sample interval", Print::Int, 0, kBoth},
    {"counts", "Bin", "1", Real, "counts of the size channel", Print::Int, 0, kBoth},
    {"deadtime", "Deadtime (s)", "s", Real, "dead time of the record", Print::Fixed, 6, kBoth},
    {"temperature", "Temperature (C)", "degC", Real, "temperature", Print::Fixed, 3, kBoth},
    {"humidity", "Humidity (%)", "percent", Real, "relative humidity", Print::Fixed, 3, kBoth},
    {"ambient_pressure", "Ambient Pressure (kPa)", "kPa", Real, "ambient pressure", Print::Fixed, 3, kBoth},
    {"alarms", "Alarms", "1", Int8, "1 when the record's alarm state is 1, else 0", Print::Int, 0, kBoth},
    {"errors", "Errors", "", Text, "texts of the record's error flags", Print::Text, 0, kBoth},
    {"error_flags", "Error Flags", "", Int64, "the record's error flags as recorded", Print::None, 0, kFrame},
    {"time_stamp", "Time Stamp", "", Text, "local time of the record, MM/DD/YYYY HH:MM:SS", Print::Text, 0, kCsv},
    {"readable", "Readable", "", Bool, "the record could be read", Print::None, 0, kFrame},
};

// The long form of the ".O30" channels (the tidy CSV).
constexpr Column kOpsLong[] = {
    {"record_number", "Record #", "1", Int64, "number of the record in the chain, from 1", Print::None, 0, kFrame},
    {"time", "Time", "", Time, "time of the record", Print::None, 0, kFrame},
    {"channel", "Channel", "1", Int64, "number of the size channel, from 1", Print::None, 0, kFrame},
    {"elapsed_time", "Elapsed Time (s)", "s", Int64, "record number times the sample interval", Print::None, 0, kFrame},
    {"lower_cut_point", "Lower Cut Point (um)", "um", Real, "lower bound of the size channel", Print::None, 0, kFrame},
    {"upper_cut_point", "Upper Cut Point (um)", "um", Real, "upper bound of the size channel", Print::None, 0, kFrame},
    {"counts", "Counts", "1", Real, "counts of the size channel", Print::None, 0, kFrame},
};

// ".N10" header lines: a title line, "Mode, Scan", "label,value" lines and,
// after two empty lines, the title of the concentrations.
constexpr Column kN10Header[] = {
    {"title", "QRB Drevalle SMPS Model 7610", "", Text, "title line of the CSV", Print::None, 0, kCsv},
    {"mode", "Mode", "", Text, "always Scan", Print::Text, 0, kCsv, " Scan"},
    {"serial_number", "Serial Number", "", Text, "serial number of the instrument", Print::Text, 0, kBoth},
    {"last_calibrated", "Last Calibrated", "", Text, "date of the last calibration as recorded", Print::Text, 0, kBoth},
    {"instrument_name", "Instrument Name", "", Text, "name of the instrument as recorded", Print::None, 0, kFrame},
    {"number_of_samples", "Number of Samples", "1", Int64, "records of the chain", Print::None, 0, kFrame},
    {"concentration_title", "dN (#/cm3)", "", Text, "title line of the concentrations", Print::None, 0, kCsv},
};

// ".N10" records, one CSV line each; the channel column is repeated for the
// 13 size channels, labelled by their nominal diameters (nm, one decimal).
constexpr Column kN10Records[] = {
    {"file_index", "File Index", "1", Int64, "always 1", Print::Int, 0, kCsv, "1"},
    {"sample_number", "Sample #", "1", Int64, "number of the record in the chain, from 1", Print::Int, 0, kBoth},
    {"date_time", "Date Time", "", Text, "date and time of the record as recorded, Y/M/D HH:MM:SS", Print::Text, 0, kCsv},
    {"concentration", "Diameter (nm)", "cm-3", Real, "number concentration of the size channel", ChannelCell, 0, kBoth},
    {"total_conc", "Total Conc", "cm-3", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"median", "Median (nm)", "nm", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"mean", "Mean (nm)", "nm", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"geo_mean", "Geo Mean (nm)", "nm", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"mode", "Mode (nm)", "nm", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"gsd", "GSD", "1", Real, "not computed (N/A)", Print::Text, 0, kCsv, "N/A"},
    {"particle_density", "Particle Density (g/cc)", "g cm-3", Real, "particle density", Print::Fixed, 4, kBoth},
    {"firmware_version", "Firmware Version", "", Text, "firmware version of the instrument", Print::Text, 0, kBoth},
    {"status", "Status", "", Text, "texts of the record's status word (joined by ; in the CSV)", Print::Text, 0, kBoth},
    {"status_word", "Status Word", "", Int64, "the record's status word as recorded", Print::None, 0, kFrame},
    {"readable", "Readable", "", Bool, "the record could be read", Print::None, 0, kFrame},
};

// The long form of the ".N10" channels (the tidy CSV).
constexpr Column kN10Long[] = {
    {"sample_number", "Sample #", "1", Int64, "number of the record in the chain, from 1", Print::None, 0, kFrame},
    {"time", "Time", "", Time, "time of the record", Print::None, 0, kFrame},
    {"channel", "Channel", "1", Int64, "number of the size channel, from 1", Print::None, 0, kFrame},
    {"diameter", "Diameter (nm)", "nm", Real, "nominal diameter of the size channel", Print::None, 0, kFrame},
    {"concentration", "Concentration (cm-3)", "cm-3", Real, "number concentration of the size channel", Print::None, 0, kFrame},
};

// Of uses the enumerator's value as the row index, so the row count and Count have to agree: the
// 17 rows here take ids 0 to 16. Only sizes are compared. Two rows swapped would still compile and
// hand out each other's label, unit and print form.
static_assert(std::size(kSmpsHeader) == static_cast<std::size_t>(SmpsHeaderColumn::Count));
// All 40 rows count, also those marked kCsv or kFrame: a column that only one output shows still
// needs an id, or the ids after it would point at the wrong rows.
static_assert(std::size(kSmpsSamples) == static_cast<std::size_t>(SmpsColumn::Count));
static_assert(std::size(kSmpsCounts) == static_cast<std::size_t>(SmpsCountsColumn::Count));
// cut_point is one row with one id although its line is repeated for 17 bins, so the 22 rows are
// not the number of lines in the CSV header.
static_assert(std::size(kOpsHeader) == static_cast<std::size_t>(OpsHeaderColumn::Count));
// The counts row likewise stands for the whole run of channel columns; the channel number is not
// part of the id.
static_assert(std::size(kOpsRecords) == static_cast<std::size_t>(OpsColumn::Count));
static_assert(std::size(kOpsLong) == static_cast<std::size_t>(OpsLongColumn::Count));
// The two title rows, first and last, keep their line's text in the label and have Print::None,
// but they still take ids 0 and 6.
static_assert(std::size(kN10Header) == static_cast<std::size_t>(N10HeaderColumn::Count));
static_assert(std::size(kN10Records) == static_cast<std::size_t>(N10Column::Count));
// Each of the five rows has Print::None, so AppendNumber would write its values with AppendReal
// and AppendInteger with AppendInt.
static_assert(std::size(kN10Long) == static_cast<std::size_t>(N10LongColumn::Count));

// Ties a Table value to its lookup name and its rows. The span does not own the rows and hides the
// array's length from the type, so tables of 5 and of 40 rows fit in one list; it stays valid
// because the arrays have static storage.
struct Named {
  Table table;
  std::string_view name;
  std::span<const Column> columns;
};

// Table values and names have to be unique, since each lookup stops at the first match. A new
// Table value needs an entry, or ColumnsOf and TableName return empty results for it. The names
// are not the enumerators spelled out: SmpsSamples is "smps" and OpsRecords is "o30".
constexpr Named kTables[] = {
    {Table::SmpsHeader, "smps_header", kSmpsHeader}, {Table::SmpsSamples, "smps", kSmpsSamples},
    {Table::SmpsCounts, "smps_counts", kSmpsCounts}, {Table::OpsHeader, "o30_header", kOpsHeader},
    {Table::OpsRecords, "o30", kOpsRecords},         {Table::OpsLong, "o30_long", kOpsLong},
    {Table::N10Header, "n10_header", kN10Header},    {Table::N10Records, "n10", kN10Records},
    {Table::N10Long, "n10_long", kN10Long},
};

// N is deduced from the array argument, so one template serves tables of different lengths. The id
// must be that of a real column: Count itself would index one past the last row. The returned
// reference stays valid for the whole run, as the tables have static storage.
template <std::size_t N, class Id>
const Column& At(const Column (&table)[N], Id id) {
  return table[static_cast<std::size_t>(id)];
}

}  // namespace

// The result is in id order: element i is the column whose id has the value i. It points into the
// constant tables, so callers may keep it. A table without an entry gives an empty span, over
// which a loop does nothing.
std::span<const Column> ColumnsOf(Table table) {
  for (const auto& t : kTables) {
    if (t.table == table) return t.columns;
  }
  return {};
}

// Compares the whole name, with case: "smps" finds SmpsSamples although "smps_header" and
// "smps_counts" begin the same way, and "SMPS" finds nothing.
std::optional<Table> TableNamed(std::string_view name) {
  for (const auto& t : kTables) {
    if (t.name == name) return t.table;
  }
  return std::nullopt;
}

// The reverse of TableNamed: looking up the name returned for a listed table gives that table
// back, as long as no name occurs twice in kTables.
std::string_view TableName(Table table) {
  for (const auto& t : kTables) {
    if (t.table == table) return t.name;
  }
  return {};
}

// The names are numpy's own, apart from "text", which is no numpy type, so a caller can't pass
// every result on to numpy as it stands.
std::string_view TypeName(Type type) {
  switch (type) {
    case Int64: return "int64";
    case Int32: return "int32";
    case UInt32: return "uint32";
    case Int8: return "int8";
    case Bool: return "bool";
    case Type::Real: return "float64";
    case Type::Text: return "text";
    // The [ns] is part of the type: such values count nanoseconds since 1970, so a time in seconds
    // has to be multiplied by 1,000,000,000 to fit it.
    case Time: return "datetime64[ns]";
  }
  // Reached only for a value that is none of the cases above. With no default case in the switch,
  // a compiler that warns about unhandled enumerators can point at a Type added without a name.
  return {};
}

// The number of decimals is not part of the name: a Print::Fixed column gives "fixed" whether it
// has 2 decimals or 6.
std::string_view PrintName(Print print) {
  switch (print) {
    // The same empty text as for a value the switch does not know, so an empty result can't tell
    // the two apart.
    case Print::None: return "";
    case Print::Int: return "int";
    case UInt: return "uint";
    case Print::Real: return "real";
    case Fixed: return "fixed";
    case ChannelCell: return "channel";
    case Print::Text: return "text";
  }
  return {};
}

// Only Print::Fixed reads the column's decimals; each other form ends in AppendReal, Print::Int
// and ChannelCell included. A real value whose column asks for an integer, such as
// deadtime_correction_factor, therefore has to be converted by the caller and passed to
// AppendInteger for its fraction to be dropped.
void AppendNumber(std::string& out, const Column& column, double value) {
  if (column.print == Print::Fixed) {
    platform::AppendFixed(out, value, column.decimals);
  } else {
    platform::AppendReal(out, value);
  }
}

void AppendInteger(std::string& out, const Column& column, std::int64_t value) {
  if (column.print == Print::UInt) {
    // The cast keeps the 64 bits, so a negative value turns large: -1 becomes
    // 18446744073709551615. A 32-bit unsigned quantity such as the purge time has to be widened
    // without a sign beforehand; with all its bits set it then arrives as 4294967295.
    platform::AppendUInt(out, static_cast<std::uint64_t>(value));
  } else {
    // This branch keeps the sign, which neutralizer_model needs: its column has Print::Int, and -1
    // stands for not recorded.
    platform::AppendInt(out, value);
  }
}

// The type of the id selects the table, so an id can't be looked up in the wrong one. This matters
// because column names repeat between tables: sample_number occurs in four of them, with different
// print forms.
const Column& Of(SmpsHeaderColumn column) { return At(kSmpsHeader, column); }
const Column& Of(SmpsColumn column) { return At(kSmpsSamples, column); }
// dead_time has type Real but print form UInt, and only AppendInteger acts on that form;
// AppendNumber would write the value as a real.
const Column& Of(SmpsCountsColumn column) { return At(kSmpsCounts, column); }
// The cut_point label is the bare "Cut Point (um)"; the caller puts the bin in front, as in "Bin 1
// Cut Point (um)".
const Column& Of(OpsHeaderColumn column) { return At(kOpsHeader, column); }
// The channel label is just "Bin", to which the caller adds the number, from "Bin 1" to "Bin 17".
const Column& Of(OpsColumn column) { return At(kOpsRecords, column); }
// Not interchangeable with the OpsColumn overload: elapsed_time is labelled "Elapsed Time (s)"
// here and "Elapsed Time [s]" there.
const Column& Of(OpsLongColumn column) { return At(kOpsLong, column); }
// The fixed text of mode is " Scan" with a leading blank, which belongs to the printed line "Mode,
// Scan".
const Column& Of(N10HeaderColumn column) { return At(kN10Header, column); }
// The name mode occurs here as well as in the header table: here it is a diameter in nm with the
// fixed text N/A, there the scan mode.
const Column& Of(N10Column column) { return At(kN10Records, column); }
const Column& Of(N10LongColumn column) { return At(kN10Long, column); }

}  // namespace columns
