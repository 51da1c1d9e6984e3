/*
 * Turns the results of a read into Python objects: texts, times as datetime64 nanoseconds, and the
 * outcome as a dictionary. Times that do not exist or do not fit become NaT instead of raising an
 * error. Local times are reduced to calendar fields and then read as if they were UTC. The
 * functions that build Python objects need the interpreter held; the time conversions touch none.
 */
#include "python/core/binding.h"

namespace binding {

py::str FileText(std::string_view text) {
  PyObject* s = PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!s) throw py::error_already_set();
  // The decoder returns a new reference; steal takes it over, where borrow would count it once
  // more and leak the text.
  return py::reinterpret_steal<py::str>(s);
}

py::str PathText(const std::string& text) {
  // This decoder uses Python's file system encoding and its error handler, so on POSIX systems
  // bytes that do not decode survive as surrogate escapes.
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

namespace {

// datetime64[ns] spans the years 1678 to 2261.
bool InSpan(std::int64_t seconds) { return seconds >= -9223372036LL && seconds <= 9223372035LL; }

}  // namespace

std::int64_t NaiveNs(const platform::CalendarFields& f) {
  const auto seconds = platform::FieldsAsUtc(f);
  // The span is checked before the multiplication, which could overflow. The lowest second let
  // through gives -9223372036000000000, still above kNaT, so no real time is mistaken for NaT.
  return seconds && InSpan(*seconds) ? *seconds * 1000000000 : kNaT;
}

std::int64_t InstantNs(std::optional<platform::CalendarTime> t) {
  if (!t || !InSpan(*t)) return kNaT;
  return *t * 1000000000;
}

std::int64_t LocalNs(const std::tm& tm) {
  // tm counts years from 1900 and months from 0: tm_year 124 with tm_mon 0 is January 2024.
  return NaiveNs({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::int64_t LocalNs(std::optional<platform::CalendarTime> t) {
  if (!t) return kNaT;
  auto tm = platform::ToLocalTime(*t);
  if (!tm) return kNaT;
  // The wall clock is stored as if it were UTC: in a zone two hours ahead, the instant 10:00 UTC
  // gives 12:00.
  return LocalNs(*tm);
}

bool NamesATime(const platform::CalendarFields& f) {
  return platform::FieldsInRange(f) && platform::FieldsAsUtc(f).has_value();
}

// Stricter than NaiveNs alone, which does not ask FieldsInRange.
std::int64_t RecordedNs(const platform::CalendarFields& f) { return NamesATime(f) ? NaiveNs(f) : kNaT; }

const char* KindName(datafile::FileProblem::Kind kind) {
  using Kind = datafile::FileProblem::Kind;
  switch (kind) {
    case Kind::EndsInsideRecord: return "ends_inside_record";
    case Kind::FewerRecords: return "fewer_records";
    case Kind::MissingFile: return "missing_file";
    case Kind::ReadFailed: return "read_failed";
    case Kind::ChainLoops: return "chain_loops";
    case Kind::TooManyRecords: return "too_many_records";
    case Kind::NoRecordLayout: return "no_record_layout";
    case Kind::BadChannelCount: return "bad_channel_count";
    case Kind::RecordHeaderDamaged: return "record_header_damaged";
    case Kind::RecordDataDamaged: return "record_data_damaged";
    case Kind::DelayTimeNotWritten: return "delay_time_not_written";
    case Kind::EmptyFile: return "empty_file";
    case Kind::OldFormat: return "old_format";
    case Kind::NotThisFormat: return "not_this_format";
    case Kind::OtherInstrument: return "other_instrument";
    case Kind::HeaderUnreadable: return "header_unreadable";
    case Kind::NotValid: return "not_valid";
    case Kind::NoRecords: return "no_records";
    case Kind::OpenFailed: return "open_failed";
    case Kind::InputNameUnclear: return "input_name_unclear";
    case Kind::NoReader: return "no_reader";
    case Kind::OutputFailed: return "output_failed";
    case Kind::CompanionFailed: return "companion_failed";
    case Kind::SecondArray: return "second_array";
  }
  return "unknown";
}

py::dict OutcomeToPython(Outcome& outcome) {
  using Kind = datafile::FileProblem::Kind;
  py::dict d;
  d["opened"] = outcome.opened;
  // Why the input was refused: the last reason the reader gave.
  const datafile::FileProblem* refusal = nullptr;
  // No break, so that the last reason wins. The pointer stays valid because the list of problems
  // does not change in this function.
  for (const auto& p : outcome.problems) {
    if (p.IsRefusalReason()) refusal = &p;
  }
  const bool refused = refusal != nullptr && !outcome.opened;
  d["refusal"] = refused ? py::object(py::str(KindName(refusal->kind))) : py::none();
  d["errno"] = refused ? refusal->errorNumber : 0;
  // Unlike "refusal" and "errno", this text follows a refusal reason even when the file was
  // opened.
  d["last_error"] = PathText(refusal ? refusal->text : "No Error");
  // A header the system refused to read (not one that is merely invalid).
  const bool headerUnread = refused && refusal->kind == Kind::NotValid && refusal->errorNumber != 0;
  d["read_errno"] = headerUnread ? refusal->errorNumber : 0;
  d["failed_file"] = PathText(headerUnread ? refusal->path : std::string());
  // The problems the converters show in a box, with its caption.
  py::list messages;
  for (const auto& p : outcome.problems) {
    if (auto box = ProblemBox(p)) {
      messages.append(py::make_tuple(KindName(p.kind), PathText(box->caption), PathText(p.text)));
    }
  }
  d["messages"] = messages;
  py::list files;
  for (const auto& f : outcome.files) files.append(PathText(f));
  d["files"] = files;
  d["version"] = outcome.version;
  // The faults of the chain's files, with where they lie.
  py::list problems;
  for (const auto& p : outcome.problems) {
    // Depends on the order in which Kind declares its values: those after ReadFailed stay out of
    // this list, so where a new kind is inserted decides whether it appears here.
    if (p.kind > Kind::ReadFailed) continue;
    py::dict problem;
    const bool missing = p.kind == Kind::MissingFile;
    const bool unread = p.kind == Kind::ReadFailed;
    problem["kind"] = KindName(p.kind);
    problem["file"] = PathText(p.path);
    problem["record"] = p.kind == Kind::EndsInsideRecord ? py::object(py::int_(p.record)) : py::none();
    // None marks what does not apply: a missing file has neither an offset nor counts, while a
    // failed read has an offset and an errno but no counts.
    problem["offset"] = missing ? py::none() : py::object(py::int_(p.fileEnd));
    problem["held"] = missing || unread ? py::none() : py::object(py::int_(p.held));
    problem["counted"] = missing || unread ? py::none() : py::object(py::int_(p.counted));
    problem["errno"] = unread ? py::object(py::int_(p.errorNumber)) : py::none();
    problem["text"] = PathText(p.text);
    problems.append(problem);
  }
  d["problems"] = problems;
  d["unreadable"] = outcome.unreadable;
  return d;
}


std::vector<std::string> FrameLabels(columns::Table table, std::optional<columns::Type> type) {
  std::vector<std::string> labels;
  for (const auto& c : columns::ColumnsOf(table)) {
    // `where` is a set of bits, so a column counts as soon as kFrame is among them. The labels
    // keep the order of the table's columns.
    if ((c.where & columns::kFrame) != 0 && (!type || c.type == *type)) labels.emplace_back(c.label);
  }
  return labels;
}

void PutChannelRecords(py::dict& d, columns::Table table, Table& recordColumns, Times& times) {
  auto readings = FrameLabels(table, columns::Type::Real);
  // Needs at least one Real frame column, with the channels first: erasing from an empty list is
  // undefined.
  readings.erase(readings.begin());  // the channels
  d["value_names"] = readings;
  // The number columns and the times are moved out to numpy, so both arguments are spent after
  // this call and can fill only one dictionary.
  d["columns"] = recordColumns.ToPython();
  times.ToPython(d);
}

}  // namespace binding
