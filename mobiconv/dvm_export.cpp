#include "mobiconv/dvm_export.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <map>
#include <string_view>

#include "export/columns.h"
#include "platform/number_format.h"
#include "platform/text_output.h"

namespace mobiconv {
namespace {

constexpr const char* kStatusBitTexts[] = {
    "Temp out of range,",  "Sheath flow error,",  "Charger flow error,", "CPC flow error,",
    "Wick not detected,",  "Laser out of range,", "Filling error,",      "Concentration high,",
    "Low Pulse,",          "Filling reservoir,",  "Charger Error,",      "Inlet flow error,",
    "Tilt error,",
};

// The cells of the statistics the CSV leaves to others ("N/A" each), from
// the column table.
std::string_view Statistics() {
  static const std::string cells = [] {
    using C = columns::N10Column;
    std::string text;
    for (auto id = static_cast<std::size_t>(C::TotalConcentration); id <= static_cast<std::size_t>(C::GeometricStdDev);
         ++id) {
      text += columns::Of(static_cast<C>(id)).fixed;
      text += ',';
    }
    return text;
  }();
  return cells;
}

void AppendHeader(std::string& out, const datafile::DvmFile& reader) {
  using H = columns::N10HeaderColumn;
  out += columns::Label(H::Title);
  out += "\r\n";
  out += columns::Label(H::Mode);
  out += ',';
  out += columns::Of(H::Mode).fixed;
  out += "\r\n";
  out += columns::Label(H::SerialNumber);
  out += ',';
  out += reader.GetSerialNumber();
  out += "\r\n";
  out += columns::Label(H::LastCalibrated);
  out += ',';
  out += reader.GetLastCalibrated();
  out += "\r\n\r\n\r\n";
  out += columns::Label(H::ConcentrationTitle);
  out += "\r\n\r\n";
  using C = columns::N10Column;
  for (std::size_t i = 0; i < static_cast<std::size_t>(C::Count); ++i) {
    const auto id = static_cast<C>(i);
    const columns::Column& c = columns::Of(id);
    if ((c.where & columns::kCsv) == 0) continue;
    if (id == C::Channel) {
      // The channels are labelled by their nominal diameters.
      for (double d : kChannelDiameters) {
        platform::AppendFixed(out, d, 1);
        out += ',';
      }
      continue;
    }
    out += c.label;
    out += ',';
  }
  out += "\r\n";
}

// The cell text of one channel concentration (see AppendChannelCell).
void ChannelCell(platform::RowCursor& row, double v) {
  if (v < 0.00001) {
    row.Text("0.0000");
  } else if (v < 10000) {
    row.Fixed(v, 4);
  } else {
    row.Exponent(v, 4, 1);  // "1.2346e+4": no zeros ahead of the exponent's digits
  }
}

// The status cell of the records: a file's records share a few status
// words, so the text of each word is made once (the last word's text is
// kept at hand, as most records repeat it).
class StatusCells {
 public:
  const std::string& Of(std::uint32_t word) {
    if (last_ && lastWord_ == word) return *last_;
    auto [it, added] = texts_.try_emplace(word);
    if (added) {
      if (texts_.size() > kMaxKept) {  // a damaged file: keep memory bounded
        texts_.clear();
        it = texts_.try_emplace(word).first;
      }
      it->second = GetStatusText(word);
      // The texts are joined with "," but the cell is one column: ";".
      for (char& c : it->second) {
        if (c == ',') c = ';';
      }
    }
    lastWord_ = word;
    last_ = &it->second;
    return *last_;
  }

 private:
  static constexpr std::size_t kMaxKept = 256;
  std::map<std::uint32_t, std::string> texts_;
  std::uint32_t lastWord_ = 0;
  const std::string* last_ = nullptr;
};

// The date part of the records' time cells ("2012/3/5 "): the records of a
// file mostly share their day, so its text is made once for each new day.
class DateCells {
 public:
  std::string_view Of(const datafile::DvmFile& reader) {
    const std::array<std::int16_t, 3> words{reader.GetDateWord3(), reader.GetDateWord1(), reader.GetDateWord2()};
    if (!made_ || words != words_) {
      made_ = true;
      words_ = words;
      text_.clear();
      platform::RowText row(text_);
      row.Int(words[0]).Char('/').Int(words[1]).Char('/').Int(words[2]).Char(' ');
    }
    return text_;
  }

 private:
  bool made_ = false;
  std::array<std::int16_t, 3> words_{};
  std::string text_;
};

void AppendRecordLine(platform::RowCursor& row, const datafile::DvmFile& reader, StatusCells& statusCells,
                      DateCells& dateCells) {
  row.Text(dateCells.Of(reader));
  row.ZeroPadded(reader.GetHour(), 2).Char(':').ZeroPadded(reader.GetMinute(), 2);
  row.Char(':').ZeroPadded(reader.GetSecond(), 2).Char(',');
  // A record whose array holds fewer than 13 values leaves the cells of the
  // missing channels empty.
  const auto& values = reader.GetChannelValues();
  const std::size_t valueCount = std::min<std::size_t>(values.size(), kChannelCount);
  for (std::size_t c = 0; c < valueCount; ++c) {
    ChannelCell(row, values[c]);
    row.Char(',');
  }
  for (std::size_t c = valueCount; c < kChannelCount; ++c) row.Char(',');
  row.Text(Statistics());
  row.Fixed(reader.GetDensity(), 4).Char(',');
  row.Text(reader.GetFirmwareVersion()).Char(',');
  row.Text(statusCells.Of(reader.GetStatusWord())).Text(",\r\n");
}

// The line of a record that could not be read: its numbers and empty cells,
// never the values of the record read before it.
void AppendUnreadableLine(platform::RowCursor& row) {
  row.Char(',');
  for (int c = 0; c < kChannelCount; ++c) row.Char(',');
  row.Text(Statistics()).Text(",,,\r\n");
}

}  // namespace

void AppendChannelCell(std::string& out, double v) {
  platform::RowText row(out);
  platform::RowCursor cells(row);
  ChannelCell(cells, v);
}

std::string GetStatusText(std::uint32_t w) {
  if (w == 0) return "No Errors";
  std::string text;
  for (unsigned bit = 0; bit < std::size(kStatusBitTexts); ++bit) {
    if (w & (1u << bit)) text += kStatusBitTexts[bit];
  }
  if (text.empty()) return "No errors";
  std::size_t b = text.find_first_not_of(',');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(',') - b + 1);
}

std::string CsvPathOf(const std::string& outputPath) { return outputPath + ".tmp"; }

datafile::ExportStatus ExportDvmCsv(datafile::DvmFile* reader, const std::string& outputPath) {
  return ExportDvmCsvTo(reader, CsvPathOf(outputPath));
}

datafile::ExportStatus ExportDvmCsvTo(datafile::DvmFile* reader, const std::string& csvPath) {
  using datafile::ExportStatus;
  using Kind = datafile::FileProblem::Kind;
  if (!reader) return ExportStatus::Failed(Kind::NoReader, {});
  platform::TextOutputFile csv;
  if (!csv.Create(csvPath)) return ExportStatus::Failed(Kind::OutputFailed, csvPath);
  AppendHeader(csv.Buffer(), *reader);
  csv.Commit();

  StatusCells statusCells;
  DateCells dateCells;
  ReadN10Records(*reader, [&](const N10Record& record) {
    {
      platform::RowText row(csv.Buffer());
      platform::RowCursor cells(row);
      cells.Text("1,").Int(static_cast<std::int64_t>(record.index) + 1).Char(',');
      if (record.readable) {
        AppendRecordLine(cells, *reader, statusCells, dateCells);
      } else {
        AppendUnreadableLine(cells);
      }
    }
    csv.Commit();
  });
  csv.Buffer() += "\r\n";
  // Disk full or another write failure: the file is incomplete.
  if (!csv.Close()) return ExportStatus::Failed(Kind::OutputFailed, csvPath);
  return {};
}

}  // namespace mobiconv
