"""Paths and kinds of data files, the readers' messages as warnings and
exceptions, and the converters' CSV: what needs neither numpy nor pandas, so
that commands which only convert start quickly."""

from __future__ import annotations

import collections
import errno as _errno
import os
import warnings
from collections.abc import Iterable
from typing import Any, NamedTuple, Optional, Union

from . import _core
from .errors import (
    PROBLEM_CLASSES,
    AerosolconvError,
    DataFileError,
    DataFileReadError,
    DataFileWarning,
    export_error,
    refusal_error,
)

#: The kinds of data file, named by their extensions.
KINDS: tuple[str, ...] = ("O30", "S80", "S82", "N10")

#: What a path may be.
PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def _checked_path(path: PathLike) -> tuple[str, bytes]:
    """The path as given (str) and as the C++ side takes it (bytes)."""
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"a path must be a str, bytes or os.PathLike object, not {type(path).__name__}")
    path = os.fspath(path)
    if not isinstance(path, (str, bytes)):
        raise TypeError(f"a path must be a str, bytes or os.PathLike object, not {type(path).__name__}")
    text = os.fsdecode(path)
    if text == "":
        raise FileNotFoundError(_errno.ENOENT, "empty path", text)
    if os.path.isdir(text):
        raise IsADirectoryError(_errno.EISDIR, os.strerror(_errno.EISDIR), text)
    return text, os.fsencode(path)


def _kind_of(path: str, kind: str | None) -> str:
    if kind is None:
        kind = os.path.splitext(path)[1][1:]
        if kind.upper() not in KINDS:
            raise DataFileError(
                path, f"the kind of data file is not known from the extension; pass kind= one of {', '.join(KINDS)}"
            )
    kind = str(kind).upper().lstrip(".")
    if kind not in KINDS:
        raise ValueError(f"kind must be one of {', '.join(KINDS)}, not {kind!r}")
    return kind


class Problem(NamedTuple):
    """A fault of one file of a chain, found when the chain was opened.

    Attributes
    ----------
    kind : str
        "ends_inside_record" (the file is cut short inside a record),
        "fewer_records" (it ends after fewer records than its header counts)
        or "missing_file" (a file of the chain cannot be opened, or several
        files match its name in other letter cases). A read that the system
        refused (a failing disk or share) is no Problem of a Measurement but
        a DataFileReadError, built from the reader's "read_failed" entry.
    file : str
        The path of that file.
    record : int or None
        The record the file ends inside, from 1 within the file.
    offset : int or None
        Where the file ends, in bytes (None for a missing file; for
        read_failed where the failed read began).
    held, counted : int or None
        The whole records the file holds and the number its header counts
        (None for a missing file and read_failed).
    text : str
        The reader's message.
    errno : int or None
        read_failed: the system's reason.
    """

    kind: str
    file: str
    record: Optional[int]
    offset: Optional[int]
    held: Optional[int]
    counted: Optional[int]
    text: str
    errno: Optional[int] = None


def _problems(result: dict[str, Any]) -> list[Problem]:
    return [Problem(**p) for p in result.get("problems", ())]


def _message_text(caption: str, text: str) -> str:
    return f"{caption}: {text}" if caption else text


def _warn(messages: Iterable[tuple[str, str, str]], stacklevel: int, problems: Iterable[Problem] = ()) -> None:
    """One warning per distinct message, with how often it came, each with
    its entry of `problems` where there is one."""
    if not messages:
        return
    by_text = {p.text: p for p in problems}
    counts = collections.Counter(messages)
    for (kind, caption, text), n in counts.items():
        line = _message_text(caption, text)
        cls: Any = PROBLEM_CLASSES.get(kind)
        if not issubclass(cls or Exception, Warning):
            cls = DataFileWarning  # a refusal met on a file reopened after the open, read past all the same
        warning = cls(line if n == 1 else f"{line} ({n} times)", by_text.get(text))
        warnings.warn(warning, stacklevel=stacklevel + 1)


def _warn_unreadable(count: int, kind: str, stacklevel: int) -> None:
    """The records that could not be read, as one warning (the ".N10" reader
    reports each such record itself)."""
    if kind != "N10" and count > 0:
        warnings.warn(
            f"{count} record(s) could not be read; their values are missing", DataFileWarning, stacklevel=stacklevel + 1
        )


def _raise_if_not_opened(path: str, result: dict[str, Any]) -> None:
    if result["opened"]:
        return
    if result.get("read_errno"):
        raise _read_error(result["failed_file"] or path, 0, result["read_errno"])
    texts = [_message_text(c, t) for _, c, t in result["messages"]]
    reason = " ".join(texts) if texts else result["last_error"]
    raise refusal_error(path, result["refusal"], result["errno"], reason)


def _read_error(file: str, offset: int, code: int | None) -> DataFileReadError:
    where = "from byte 0 (its header)" if offset == 0 else f"from byte {offset}"
    reason = f"The file {file} could not be read {where}: {os.strerror(code) if code else 'a read failed'}"
    return DataFileReadError(file, offset, code, reason)


def _raise_if_read_failed(result: dict[str, Any]) -> None:
    """DataFileReadError for the first read of the chain's files that the
    system refused, while the records were indexed or read: from there on
    the records are missing, so nothing made of them is complete. (A file
    that ends early is read up to its end, and only warned of.)"""
    for p in result.get("problems", ()):
        if p["kind"] == "read_failed":
            raise _read_error(p["file"], p["offset"], p.get("errno"))


def export_csv(path: PathLike, output: PathLike, kind: str | None = None) -> None:
    """Writes the converter's CSV of the chain `path` belongs to.

    The CSV goes to exactly `output` (for .O30 also the companion table
    beside it, with the extension .bin); the data files are read without
    ever being written into.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        Any file of the chain.
    output : str, bytes or os.PathLike
        The CSV file to write.
    kind : {"O30", "S80", "S82", "N10"}, optional
        By default the path's extension.

    Raises
    ------
    AerosolconvError
        When the output cannot be written completely, when it (or the
        companion) is a file of the chain (by any path, symbolic link or
        hard link: nothing is written then), or (.N10) the file records a
        second value array per record, which the CSV cannot hold.
    DataFileReadError
        When the system refuses a read of a file of the chain (a failing
        disk or share); what was written is removed then.
    FileNotFoundError, PermissionError, IsADirectoryError, DataFileError
        As `aerosolconv.open` raises them when the input does not open.

    Warns
    -----
    DataFileWarning
        Problems read past, as `aerosolconv.open` reports them.
    """
    text, raw = _checked_path(path)
    kind = _kind_of(text, kind)
    out_text = os.fsdecode(os.fspath(output))
    ending, result = _core.export_csv(kind, raw, os.fsencode(out_text))
    _raise_if_not_opened(text, result)
    if result["output_is_input"]:
        named, data_file = result["output_is_input"]
        raise AerosolconvError(f"{named}: this output is the data file {data_file} of the chain; nothing was written")
    try:
        _raise_if_read_failed(result)
    except DataFileReadError:
        for written in [out_text] + ([os.path.splitext(out_text)[0] + ".bin"] if kind == "O30" else []):
            try:
                os.unlink(written)
            except OSError:  # never made
                pass
        raise
    _warn(result["messages"], stacklevel=2, problems=_problems(result))
    _warn_unreadable(result["unreadable"], kind, stacklevel=2)
    if ending != "done":
        cause = f": {os.strerror(result['output_errno'])}" if result.get("output_errno") else ""
        raise export_error(ending, text, out_text, cause)
