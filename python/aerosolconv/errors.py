"""Exception and warning classes of aerosolconv, and which of them each kind
of problem the readers and exporters report is raised or warned as."""

from __future__ import annotations

import os
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from .datafiles import Problem


class AerosolconvError(Exception):
    """Base class of the errors the package raises itself."""


class DataFileError(AerosolconvError):
    """The input does not open as a data file of its kind.

    ``reason`` tells why, in the words of the reader: not a data file, a
    rejected format version, a damaged header, an empty file, no records.
    ``path`` is the path given.
    """

    def __init__(self, path: str, reason: str) -> None:
        super().__init__(f"{path}: {reason}")
        self.path = path
        self.reason = reason


class DataFileReadError(DataFileError, OSError):
    """The system refused a read of a file of the chain (a failing disk or
    share): the records from there on could not be read, so nothing made of
    the chain would be complete. A file that merely ends early (cut short,
    still being written) is no read error: it is a DataFileWarning.

    ``path`` (also ``filename``) is the file at fault, ``offset`` the byte
    the failed read began at (0: its header), ``errno`` and ``strerror``
    the system's reason; ``reason`` the whole text.
    """

    def __init__(self, path: str, offset: int, errno: int | None, reason: str) -> None:
        DataFileError.__init__(self, path, reason)
        self.args = (errno, os.strerror(errno) if errno else reason)
        self.errno = errno  # type: ignore[assignment]  # None: the system gave no reason
        self.strerror = os.strerror(errno) if errno else reason
        self.filename = path
        self.offset = offset

    def __str__(self) -> str:
        return self.reason

    def __reduce__(self) -> tuple[type, tuple[str, int, int | None, str]]:
        return type(self), (self.path, self.offset, self.errno, self.reason)


class DiameterMismatchError(AerosolconvError, ValueError):
    """The samples of an SMPS chain do not share one set of bin diameters,
    so they have no common columns; ``Measurement.counts()`` holds every bin
    of every sample with its own diameter."""


class MeasurementClosedError(AerosolconvError, ValueError):
    """A measurement was used after ``close()`` (or after its ``with``
    block): its arrays and data frames are gone. Its kind, version, files,
    header and problems stay readable."""


class DataFileWarning(UserWarning):
    """A problem the reader reported and read past: a missing file of a
    chain, a file cut short or holding fewer records than its header counts,
    a damaged record, a file without a known record layout.

    ``problem`` is the matching entry of ``Measurement.problems`` (a
    ``Problem``) where there is one, else None."""

    def __init__(self, message: str, problem: Problem | None = None) -> None:
        super().__init__(message)
        self.problem = problem


#: The class each kind of problem is raised or warned as, by the name the
#: extension module gives the kind. Problems the readers read past are
#: warnings; the reasons an input is refused and the failures of an output
#: are exceptions (an input the system refused to open or read raises the
#: OSError of its error number instead).
PROBLEM_CLASSES: dict[str, type[Exception]] = {
    # A file of the chain, read past.
    "ends_inside_record": DataFileWarning,
    "fewer_records": DataFileWarning,
    "missing_file": DataFileWarning,
    "read_failed": DataFileWarning,
    "chain_loops": DataFileWarning,
    "too_many_records": DataFileWarning,
    "no_record_layout": DataFileWarning,
    # A record, read past.
    "bad_channel_count": DataFileWarning,
    "record_header_damaged": DataFileWarning,
    "record_data_damaged": DataFileWarning,
    "delay_time_not_written": DataFileWarning,
    # The input refused.
    "empty_file": DataFileError,
    "old_format": DataFileError,
    "not_this_format": DataFileError,
    "other_instrument": DataFileError,
    "header_unreadable": DataFileError,
    "not_valid": DataFileError,
    "no_records": DataFileError,
    "open_failed": DataFileError,
    "input_name_unclear": DataFileError,
    # The output.
    "no_reader": AerosolconvError,
    "second_array": DataFileError,
    "output_failed": AerosolconvError,
    "companion_failed": AerosolconvError,
}

# What an export that stopped says, by the kind of problem that stopped it.
_EXPORT_FAILURES: dict[str, str] = {
    "no_reader": "no reader could be made (out of memory)",
    "second_array": "the file records a second value array per record; no CSV is written",
    "output_failed": "the CSV could not be written completely",
    "companion_failed": "the companion table could not be written completely",
}


def refusal_error(path: str, kind: str | None, error_number: int, reason: str) -> Exception:
    """The exception for an input refused for a problem of `kind` (None when
    the reader gave no reason beyond its messages)."""
    if error_number:
        return OSError(error_number, os.strerror(error_number), path)
    cls: Any = PROBLEM_CLASSES.get(kind or "", DataFileError)
    return cls(path, reason)


def export_error(kind: str, path: str, output: str, cause: str = "") -> Exception:
    """The exception for an export of `path` to `output` stopped by a
    problem of `kind`; `cause` is the system's reason, where known."""
    cls = PROBLEM_CLASSES.get(kind, AerosolconvError)
    what = _EXPORT_FAILURES.get(kind, f"the export stopped ({kind})")
    if issubclass(cls, DataFileError):
        return cls(path, what)
    return cls(f"{output}: {what}{cause}")
