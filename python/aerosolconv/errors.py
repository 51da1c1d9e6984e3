"""Exception and warning classes of aerosolconv."""

import os


class AerosolconvError(Exception):
    """Base class of the errors the package raises itself."""


class DataFileError(AerosolconvError):
    """The input does not open as a data file of its kind.

    ``reason`` tells why, in the words of the reader: not a data file, a
    rejected format version, a damaged header, an empty file, no records.
    ``path`` is the path given.
    """

    def __init__(self, path, reason):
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

    def __init__(self, path, offset, errno, reason):
        DataFileError.__init__(self, path, reason)
        self.args = (errno, os.strerror(errno) if errno else reason)
        self.errno = errno
        self.strerror = os.strerror(errno) if errno else reason
        self.filename = path
        self.offset = offset

    def __str__(self):
        return self.reason

    def __reduce__(self):
        return type(self), (self.path, self.offset, self.errno, self.reason)


class DiameterMismatchError(AerosolconvError, ValueError):
    """The samples of an SMPS chain do not share one set of bin diameters,
    so they have no common columns; ``Measurement.counts()`` holds every bin
    of every sample with its own diameter."""


class DataFileWarning(UserWarning):
    """A problem the reader reported and read past: a missing file of a
    chain, a file cut short or holding fewer records than its header counts,
    a damaged record, a file without a known record layout.

    ``problem`` is the matching entry of ``Measurement.problems`` (a
    ``Problem``) where there is one, else None."""

    def __init__(self, message, problem=None):
        super().__init__(message)
        self.problem = problem
