"""Exception and warning classes of aerosolconv."""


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
