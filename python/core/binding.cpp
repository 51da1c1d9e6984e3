#include "python/core/binding.h"

namespace binding {

py::str FileText(std::string_view text) {
  PyObject* s = PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
  if (!s) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

py::str PathText(const std::string& text) {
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
  return seconds && InSpan(*seconds) ? *seconds * 1000000000 : kNaT;
}

std::int64_t InstantNs(std::optional<platform::CalendarTime> t) {
  if (!t || !InSpan(*t)) return kNaT;
  return *t * 1000000000;
}

std::int64_t LocalNs(const std::tm& tm) {
  return NaiveNs({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec});
}

std::int64_t LocalNs(std::optional<platform::CalendarTime> t) {
  if (!t) return kNaT;
  auto tm = platform::ToLocalTime(*t);
  if (!tm) return kNaT;
  return LocalNs(*tm);
}

bool NamesATime(const platform::CalendarFields& f) {
  return platform::FieldsInRange(f) && platform::FieldsAsUtc(f).has_value();
}

std::int64_t RecordedNs(const platform::CalendarFields& f) { return NamesATime(f) ? NaiveNs(f) : kNaT; }

py::dict OutcomeToPython(Outcome& outcome) {
  py::dict d;
  d["opened"] = outcome.opened;
  d["errno"] = outcome.errorNumber;
  d["last_error"] = PathText(outcome.lastError);
  py::list messages;
  for (const auto& m : outcome.messages) messages.append(py::make_tuple(PathText(m.caption), PathText(m.text)));
  d["messages"] = messages;
  py::list files;
  for (const auto& f : outcome.files) files.append(PathText(f));
  d["files"] = files;
  d["version"] = outcome.version;
  py::list problems;
  for (const auto& p : outcome.problems) {
    using Kind = datafile::FileProblem::Kind;
    py::dict problem;
    const bool missing = p.kind == Kind::MissingFile;
    const bool unread = p.kind == Kind::ReadFailed;
    problem["kind"] = p.kind == Kind::EndsInsideRecord ? "ends_inside_record"
                      : p.kind == Kind::FewerRecords   ? "fewer_records"
                      : unread                         ? "read_failed"
                                                       : "missing_file";
    problem["file"] = PathText(p.path);
    problem["record"] = p.kind == Kind::EndsInsideRecord ? py::object(py::int_(p.record)) : py::none();
    problem["offset"] = missing ? py::none() : py::object(py::int_(p.fileEnd));
    problem["held"] = missing || unread ? py::none() : py::object(py::int_(p.held));
    problem["counted"] = missing || unread ? py::none() : py::object(py::int_(p.counted));
    problem["errno"] = unread ? py::object(py::int_(p.errorNumber)) : py::none();
    problem["text"] = PathText(p.text);
    problems.append(problem);
  }
  d["problems"] = problems;
  d["read_errno"] = outcome.readErrorNumber;
  d["failed_file"] = PathText(outcome.failedFile);
  d["unreadable"] = outcome.unreadable;
  return d;
}


std::vector<std::string> FrameLabels(columns::Table table, std::optional<columns::Type> type) {
  std::vector<std::string> labels;
  for (const auto& c : columns::ColumnsOf(table)) {
    if ((c.where & columns::kFrame) != 0 && (!type || c.type == *type)) labels.emplace_back(c.label);
  }
  return labels;
}

}  // namespace binding
