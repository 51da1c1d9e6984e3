// aerosolconv._core: the converters' readers, calculator and CSV exporters for
// Python. The module converts and nothing else: every value comes from the
// same C++ code the converters run, and the Python layer (aerosolconv/*.py)
// turns what this module returns into data frames, warnings and exceptions.
// The names, units and descriptions of the columns come from the column
// tables of the exports (`columns`).
//
// Every function reads its file chain with the interpreter released, on a
// reader of its own that opens files for reading only (nothing is ever
// written into a data file), so different files may be read on different
// threads at once. The problems the reader meets come back as values, each
// named by its kind; the chain question is never asked (the whole chain is
// read).
//
// This file defines the module, the column tables, the CSV export and the
// chain walk; the readers of each file kind are in <kind>_binding.cpp.

#include <optional>

#include "datafile/chain_files.h"
#include "datafile/dvm_file.h"
#include "datafile/ropc_file.h"
#include "datafile/smps2_file.h"
#include "datafile/smps_file.h"
#include "export/columns.h"
#include "export/ops_export.h"
#include "export/smps_export.h"
#include "mobiconv/dvm_export.h"
#include "platform/binary_file.h"
#include "python/core/binding.h"

namespace binding {
namespace {

// ---- The column tables ----

// The columns of the table `name` (see columns::TableNamed), in order, as
// dicts: name, label, unit, type, description, print (how the CSV prints
// it), decimals, csv and frame (which outputs have it), fixed (the value the
// CSV always prints, if any).
py::list Columns(const std::string& name) {
  const auto table = columns::TableNamed(name);
  if (!table) throw py::value_error("no column table named " + name);
  py::list list;
  for (const auto& c : columns::ColumnsOf(*table)) {
    py::dict d;
    d["name"] = std::string(c.name);
    d["label"] = std::string(c.label);
    d["unit"] = std::string(c.unit);
    d["type"] = std::string(columns::TypeName(c.type));
    d["description"] = std::string(c.description);
    d["print"] = std::string(columns::PrintName(c.print));
    d["decimals"] = c.decimals;
    d["csv"] = (c.where & columns::kCsv) != 0;
    d["frame"] = (c.where & columns::kFrame) != 0;
    d["fixed"] = std::string(c.fixed);
    list.append(d);
  }
  return list;
}

// ---- The converters' CSV, to a path of the caller's choice ----

// Writes the CSV the converter writes for `path` (and, for ".O30", its
// companion table) to exactly `output`, reading the data files read-only.
// Returns how the export ended ("done", "not_opened", "output_is_input" or
// the kind of the problem that stopped it: "output_failed",
// "companion_failed", "second_array") and the problems; an output that names
// a file of the chain is refused and named with that file in
// "output_is_input".
py::tuple ExportCsv(const std::string& kind, const std::string& path, const std::string& output) {
  using Kind = datafile::FileProblem::Kind;
  std::string ending = "done";
  Outcome outcome;
  std::optional<datafile::OutputOnInput> outputOnInput;
  int outputErrno = 0;
  {
    py::gil_scoped_release release;
    datafile::ExportStatus status;
    auto run = [&](auto& reader, auto exportChain) {
      reader.SetKeepViewsForConversion(true);  // the reader ends with the export
      if (!OpenReadOnly(reader, path, outcome)) {
        ending = "not_opened";
        return;
      }
      // An output that is a file of the chain (the reader lists all of
      // them, as it reads the whole chain) is refused, as the converters
      // refuse it.
      std::vector<std::string> outputs{output};
      if (kind == "O30") outputs.push_back(CompanionTablePath(output));
      outputOnInput = datafile::FindOutputOnInput(outputs, reader.GetFileList());
      if (outputOnInput) {
        ending = "output_is_input";
        return;
      }
      status = exportChain(reader);
      outcome.unreadable = reader.GetUnreadableRecordCount();
    };
    if (kind == "O30") {
      datafile::RopcFile reader;
      run(reader, [&](datafile::RopcFile& r) { return ExportOpsCsv(r, output); });
    } else if (kind == "S80") {
      datafile::SmpsFile reader;
      run(reader, [&](datafile::SmpsFile& r) {
        SmpsSampleArray samples;
        return ExportSmpsCsv(&r, output, samples, ',');
      });
    } else if (kind == "S82") {
      datafile::Smps2File reader;
      run(reader, [&](datafile::Smps2File& r) {
        SmpsSampleArray samples;
        return ExportSmps2Csv(&r, output, samples, ',');
      });
    } else if (kind == "N10") {
      datafile::DvmFile reader;
      run(reader, [&](datafile::DvmFile& r) {
        if (r.HasSecondArray()) return datafile::ExportStatus::Failed(Kind::SecondArray, path);
        return mobiconv::ExportDvmCsvTo(&r, output);
      });
    } else {
      ending = "unknown_kind";
    }
    if (!status.problems.empty()) {
      const Kind stopped = status.problems.front().kind;
      ending = KindName(stopped);
      // Why the output is incomplete (a full disk): this thread's last failure.
      if (stopped == Kind::OutputFailed || stopped == Kind::CompanionFailed) {
        outputErrno = platform::BinaryFile::LastWriteErrorNumber();
      }
    }
    outcome.problems.insert(outcome.problems.end(), status.problems.begin(), status.problems.end());
  }
  py::dict result = OutcomeToPython(outcome);
  result["output_errno"] = outputErrno;
  py::object outputIsInput = py::none();
  if (outputOnInput) outputIsInput = py::make_tuple(PathText(outputOnInput->output), PathText(outputOnInput->input));
  result["output_is_input"] = outputIsInput;
  return py::make_tuple(ending, result);
}

// ---- The files of a chain, from their headers alone ----

// The chain `path` belongs to, from its first file on, found by reading the
// headers of its files and no record: cheap enough to sort an archive's
// files into chains before any is converted.
py::dict ChainFiles(const std::string& kind, const std::string& path) {
  Outcome outcome;
  {
    py::gil_scoped_release release;
    auto walk = [&](auto& reader) {
      reader.SetHeadersOnly(true);
      OpenReadOnly(reader, path, outcome);
    };
    if (kind == "O30") {
      datafile::RopcFile reader;
      walk(reader);
    } else if (kind == "S80") {
      datafile::SmpsFile reader;
      walk(reader);
    } else if (kind == "S82") {
      datafile::Smps2File reader;
      walk(reader);
    } else if (kind == "N10") {
      datafile::DvmFile reader;
      walk(reader);
    }
  }
  return OutcomeToPython(outcome);
}

}  // namespace
}  // namespace binding

PYBIND11_MODULE(_core, m) {
  m.doc() = "Readers of the aerosol instrument data files (internal; use aerosolconv.open).";
  binding::DefineOptical(m);
  binding::DefineSmps(m);
  binding::DefineN10(m);
  binding::DefineInversion(m);
  binding::DefineTidy(m);
  m.def("columns", &binding::Columns, py::arg("table"));
  m.def("export_csv", &binding::ExportCsv, py::arg("kind"), py::arg("path"), py::arg("output"));
  m.def("chain_files", &binding::ChainFiles, py::arg("kind"), py::arg("path"));
  m.def("problem_kinds", [] {
    // Every kind of problem, by its name: the package maps each to a class.
    std::vector<std::string> names;
    for (int k = 0; k <= static_cast<int>(datafile::FileProblem::Kind::SecondArray); ++k) {
      names.emplace_back(binding::KindName(static_cast<datafile::FileProblem::Kind>(k)));
    }
    return names;
  });
}
