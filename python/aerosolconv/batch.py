"""Converting many data files at once: finding the data files among the
inputs, sorting them into chains, and converting every chain once on any
concurrent.futures executor, each output written under a temporary name and
renamed when complete."""

from __future__ import annotations

import dataclasses
import glob
import os
import signal
import time
import warnings
from collections.abc import Callable, Iterable, Iterator, Mapping, Sequence
from typing import TYPE_CHECKING, Any, Literal

from . import _core
from .errors import AerosolconvError, DataFileError, DataFileWarning
from .datafiles import KINDS, PathLike, _checked_path, _kind_of, _message_text, _raise_if_not_opened

if TYPE_CHECKING:
    import concurrent.futures
    import types

#: The output formats of `convert`.
FORMATS = ("csv", "tidy", "netcdf")


@dataclasses.dataclass(frozen=True)
class Chain:
    """One measurement to convert: its kind, its files (the first file
    first) and the inputs that named it."""

    kind: str
    files: tuple[str, ...]
    named: tuple[str, ...]
    messages: tuple[str, ...] = ()

    @property
    def first(self) -> str:
        return self.files[0]


@dataclasses.dataclass
class Outcome:
    """What became of one input or chain: "converted", "skipped" or
    "failed", with the outputs written (or kept) and the reason."""

    status: str
    source: str
    outputs: tuple[str, ...] = ()
    reason: str = ""
    warnings: tuple[str, ...] = ()
    seconds: float = 0.0


@dataclasses.dataclass
class Summary:
    """Every outcome of a batch, in the order they came."""

    outcomes: list[Outcome]

    def _of(self, status: str) -> list[Outcome]:
        return [o for o in self.outcomes if o.status == status]

    @property
    def converted(self) -> list[Outcome]:
        return self._of("converted")

    @property
    def skipped(self) -> list[Outcome]:
        return self._of("skipped")

    @property
    def failed(self) -> list[Outcome]:
        return self._of("failed")

    @property
    def ok(self) -> bool:
        return not self.failed

    def line(self) -> str:
        return (
            f"{len(self.converted)} converted, {len(self.skipped)} skipped (output exists), {len(self.failed)} failed"
        )


# ---- Finding the data files and their chains ----


class _Places:
    """The real path of a file, from the real path of its folder (looked up
    once per folder: an archive has many files in few folders, and the files
    of a chain always share one)."""

    def __init__(self) -> None:
        self.folders: dict[str, str] = {}

    def __call__(self, path: str) -> str:
        folder, name = os.path.split(path)
        real = self.folders.get(folder)
        if real is None:
            real = self.folders[folder] = os.path.realpath(folder or ".")
        return os.path.join(real, name)


def _is_data_file(name: str) -> bool:
    return os.path.splitext(name)[1][1:].upper() in KINDS


def find_data_files(inputs: Iterable[PathLike]) -> tuple[list[str], list[Outcome]]:
    """The data files among `inputs` (files, and folders searched
    recursively for files whose extension names a kind, in any letter case),
    each once, in a stable order; and the outcomes of inputs that are no data
    files at all."""
    files, problems, seen = [], [], set()
    place = _Places()

    def add(path: str) -> None:
        key = place(path)
        if key not in seen:
            seen.add(key)
            files.append(path)

    for given in inputs:
        given = os.fsdecode(os.fspath(given))
        if os.path.isdir(given):
            found: list[str] = []
            unreadable: list[Outcome] = []

            def unlisted(error: OSError) -> None:  # a folder that cannot be listed is reported, not passed over
                unreadable.append(Outcome("failed", os.fsdecode(error.filename), reason=error.strerror or str(error)))

            for folder, subfolders, names in os.walk(given, onerror=unlisted):
                subfolders.sort()
                found.extend(os.path.join(folder, n) for n in sorted(names) if _is_data_file(n))
            problems.extend(unreadable)
            if not found and not unreadable:
                problems.append(Outcome("failed", given, reason="the folder holds no data file (.O30, .S80, .S82, .N10)"))
            for path in found:
                add(path)
        elif os.path.exists(given):
            if _is_data_file(given):
                add(given)
            else:
                problems.append(
                    Outcome("failed", given, reason="not a data file: the extension is none of .O30, .S80, .S82, .N10")
                )
        elif glob.has_magic(given):
            problems.append(Outcome("failed", given, reason="no file matches this pattern"))
        else:
            problems.append(Outcome("failed", given, reason="no such file or folder"))
    return files, problems


def chain_files(path: PathLike, kind: str | None = None) -> tuple[str, list[str], list[str]]:
    """The files of the chain `path` belongs to, the first file first, found
    from the files' headers without reading a record; and the readers'
    messages (a missing file of the chain). Raises as `open` does when
    `path` does not open as a data file."""
    text, raw = _checked_path(path)
    kind = _kind_of(text, kind)
    result = _core.chain_files(kind, raw)
    _raise_if_not_opened(text, result)
    return kind, list(result["files"]), [_message_text(c, t) for _, c, t in result["messages"]]


def _failure_reason(error: BaseException, source: str | None = None) -> str:
    """The reason of a failure in one line; an OSError about another file
    than `source` (an output, a file of the chain) names that file."""
    if isinstance(error, DataFileError):
        return error.reason if getattr(error, "reason", None) else str(error)
    if isinstance(error, OSError) and error.strerror:
        if error.filename is not None and os.fsdecode(error.filename) != source:
            return f"{os.fsdecode(error.filename)}: {error.strerror}"
        return error.strerror
    return str(error) or type(error).__name__


def _sort_into_chains(files: Iterable[str], problems: list[Outcome]) -> Iterator[tuple[str, str, Any]]:
    """Yields ("chain", key, Chain) for each chain when the first of its
    files among `files` comes, and ("again", key, path) for a later file of
    a chain already met; inputs that fail are appended to `problems`."""
    keys = set()  # real paths of the chains' first files
    member_of: dict[str, str] = {}  # real path of any file of a known chain -> its key
    place = _Places()
    for path in files:
        real = place(path)
        if real in member_of:
            yield "again", member_of[real], path
            continue
        try:
            kind, chain, messages = chain_files(path)
        except (AerosolconvError, OSError, ValueError) as error:
            problems.append(Outcome("failed", path, reason=_failure_reason(error, path)))
            continue
        key = place(chain[0])
        if key in keys:
            yield "again", key, path
        else:
            keys.add(key)
            yield "chain", key, Chain(kind, tuple(chain), (path,), tuple(messages))
        for member in chain:
            member_of[place(member)] = key


def _chains_of(files: Iterable[str], problems: list[Outcome]) -> list[Chain]:
    chains: dict[str, Chain] = {}  # real path of the first file -> Chain
    for event, key, what in _sort_into_chains(files, problems):
        if event == "chain":
            chains[key] = what
        else:
            chains[key] = dataclasses.replace(chains[key], named=chains[key].named + (what,))
    return list(chains.values())


def find_chains(inputs: Iterable[PathLike]) -> tuple[list[Chain], list[Outcome]]:
    """Sorts the data files among `inputs` into chains: each chain once,
    whichever of its files are named, in the order its first named file
    came. Returns the chains and the outcomes of inputs that failed."""
    files, problems = find_data_files(inputs)
    return _chains_of(files, problems), problems


def _names_differ(files: Sequence[str]) -> bool:
    """True when no two of `files` have the same file name: then no two
    chains can have outputs of the same name (they are named after their
    first files), and chains can be converted as they are found."""
    names = [os.path.basename(f) for f in files]
    return len(set(names)) == len(names)


# ---- Outputs: names, temporary files, completion ----


def output_names(chain: Chain, to: str) -> tuple[str, ...]:
    """The file names a chain's conversion writes, the main one last: the
    first file's name (its extension kept, so `run.S80` and `run.N10` of
    one folder do not meet) and the format's extension."""
    base = os.path.basename(chain.first)
    if to == "csv":
        return (base + ".bin", base + ".csv") if chain.kind == "O30" else (base + ".csv",)
    if to == "tidy":
        return (base + ".tidy.json", base + ".tidy.csv")
    if to == "netcdf":
        return (base + ".nc",)
    raise ValueError(f"unknown output format {to!r}; one of {', '.join(FORMATS)}")


class OutputSet:
    """The temporary files of one chain's outputs in the output folder,
    renamed to their own names when all are complete and removed otherwise.

    A temporary name starts with "." and holds the batch's token, so a run
    that is stopped can find its own leftovers."""

    def __init__(self, folder: str, names: tuple[str, ...], token: str) -> None:
        self.folder = folder
        self.names = names
        self.token = token
        self.temporary: dict[str, str] = {}

    def path(self, name: str) -> str:
        """A fresh temporary path for the output `name` (its extension kept,
        so writers that derive a companion's name from it keep working)."""
        stem, ext = os.path.splitext(name)
        temp = os.path.join(self.folder, f".{stem}.{self.token}.{os.getpid()}.part{ext}")
        self.temporary[name] = temp
        return temp

    def companion(self, name: str, of: str, ext: str) -> str:
        """Registers a file a writer puts beside the temporary `of`, with its
        extension replaced by `ext`, as the temporary of `name`."""
        temp = os.path.splitext(self.temporary[of])[0] + ext
        self.temporary[name] = temp
        return temp

    def commit(self, force: bool) -> bool:
        """Renames the temporaries to their names (the main output last).
        Without `force` an output that appeared meanwhile is not replaced:
        False then, and the temporaries are removed.

        The outputs change together: when a rename fails (or the commit is
        interrupted), the renames already made are undone, the outputs they
        replaced come back, and AerosolconvError names the output and the
        system's reason. A chain's older outputs are kept under a second
        name (a hard link; where the file system has none, they are renamed
        aside) until all new ones are in place."""
        finals = [os.path.join(self.folder, n) for n in self.names]
        if not force and any(os.path.lexists(f) for f in finals):
            self.discard()
            return False
        existing = [f for f in finals if os.path.lexists(f)]
        older: dict[str, str] = {}  # final name: the second name of the output it replaces
        aside: set[str] = set()  # finals renamed to their second name (no hard link)
        placed: list[str] = []
        at = finals[-1]  # the output being renamed
        try:
            if len(finals) > 1:
                for final in existing:
                    at = final
                    second = self._second_name(final)
                    try:
                        os.link(final, second, follow_symlinks=False)
                    except OSError:
                        os.replace(final, second)
                        aside.add(final)
                    older[final] = second
            for name, at in zip(self.names, finals):
                os.replace(self.temporary[name], at)
                del self.temporary[name]
                placed.append(at)
        except BaseException as error:
            undone = self._undo(finals, placed, older, aside)
            if not isinstance(error, OSError):
                raise
            done = "the outputs are as they were before" if existing else "nothing was written"
            raise AerosolconvError(f"{at}: {error.strerror or error}; {undone or done}") from None
        for second in older.values():
            try:
                os.unlink(second)
            except OSError:
                pass
        return True

    def _second_name(self, final: str) -> str:
        folder, name = os.path.split(final)
        return os.path.join(folder, f".{name}.{self.token}.{os.getpid()}.older")

    @staticmethod
    def _undo(finals: Sequence[str], placed: Sequence[str], older: Mapping[str, str], aside: set[str]) -> str | None:
        """Puts the outputs back as they were before a commit that failed;
        the text of what could not be put back, else None."""
        lost = []
        for final in reversed(finals):
            second = older.get(final)
            try:
                if final in placed or final in aside:
                    if second is None:
                        os.unlink(final)  # new: there was none before
                    else:
                        os.replace(second, final)
                elif second is not None:
                    os.unlink(second)  # the older output never left its name
            except OSError as error:
                kept = f" (it is kept as {second})" if second and os.path.lexists(second) else ""
                lost.append(f"{final} could not be put back as it was: {error.strerror or error}{kept}")
        return "; ".join(lost) or None

    def discard(self) -> None:
        for temp in self.temporary.values():
            try:
                os.unlink(temp)
            except OSError:  # never made, or the folder took no file at all
                pass
        self.temporary.clear()


def remove_leftovers(folder: str, token: str) -> None:
    """Removes the temporary files of the batch `token` from `folder` (those
    of workers that were stopped before they could)."""
    try:
        names = os.listdir(folder)
    except OSError:
        return
    for name in names:
        if name.startswith(".") and f".{token}." in name and ".part" in name:
            try:
                os.unlink(os.path.join(folder, name))
            except OSError:
                pass


# ---- One chain ----


@dataclasses.dataclass(frozen=True)
class Job:
    """What a worker needs to convert one chain (picklable)."""

    chain: Chain
    folder: str
    to: str
    force: bool
    token: str
    tz: str | None = None
    inversion: tuple[tuple[str, Any], ...] = ()  # (keyword, value) pairs of the size distribution
    attrs: tuple[tuple[str, Any], ...] = ()  # (name, value) pairs of netCDF global attributes
    command: str | None = None  # the command line, for the netCDF history


def _write(job: Job, outputs: OutputSet) -> None:
    main = outputs.path(outputs.names[-1])
    try:
        _write_outputs(job, outputs, main)
    except OSError as error:
        # A write that failed (a full disk) names no file: it is the output's.
        if error.filename is None and error.errno is not None:
            raise OSError(error.errno, error.strerror, main) from error
        raise


def _write_outputs(job: Job, outputs: OutputSet, main: str) -> None:
    chain = job.chain
    names = outputs.names
    if job.to == "csv":
        from .datafiles import export_csv

        if chain.kind == "O30":
            outputs.companion(names[0], names[-1], ".bin")
        export_csv(chain.first, main, kind=chain.kind)
        return
    from .measurement import open as open_measurement

    # The tidy CSV keeps the recorded local wall clock; netCDF times are
    # instants (UTC) whichever zone they were read in.
    m = open_measurement(chain.first, kind=chain.kind, tz=job.tz)
    if job.to == "tidy":
        from . import tidy

        tidy.write(m, main, outputs.path(names[0]))
    else:
        from . import netcdf

        netcdf.write(m, main, dict(job.inversion), attrs=dict(job.attrs), command=job.command)


# In a worker process: Ctrl-C reaches every process of the terminal's group.
# A worker that is converting stops and removes its temporary files (the
# KeyboardInterrupt passes through convert_chain); an idle one waits for the
# pool to shut it down, without a traceback.
_busy = False


def _on_interrupt(signum: int, frame: types.FrameType | None) -> None:
    if _busy:
        raise KeyboardInterrupt


def worker_init() -> None:
    """Initializer of worker processes (see ProcessPoolExecutor)."""
    signal.signal(signal.SIGINT, _on_interrupt)


def convert_chain(job: Job) -> Outcome:
    """Converts one chain into the output folder; returns its Outcome. Runs
    in worker processes: every temporary file is removed on any failure or
    interruption, and nothing is printed."""
    global _busy
    _busy = True
    try:
        return _convert_chain(job)
    finally:
        _busy = False


def convert_chains(jobs: Iterable[Job]) -> list[Outcome]:
    """Converts several chains one after the other (one task of an
    executor); returns their Outcomes."""
    return [convert_chain(job) for job in jobs]


def _convert_chain(job: Job) -> Outcome:
    start = time.perf_counter()
    outputs = OutputSet(job.folder, output_names(job.chain, job.to), job.token)
    source = job.chain.first
    finals = tuple(os.path.join(job.folder, n) for n in outputs.names)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("ignore")
        warnings.simplefilter("always", DataFileWarning)
        try:
            _write(job, outputs)
            if not outputs.commit(job.force):
                return Outcome("skipped", source, finals, "the output exists", seconds=time.perf_counter() - start)
        except BaseException as error:
            reason = _failure_reason(error, source)
            for name, temp in outputs.temporary.items():  # name the output, not its temporary file
                reason = reason.replace(temp, os.path.join(job.folder, name))
            outputs.discard()
            if not isinstance(error, Exception):
                raise
            return Outcome("failed", source, reason=reason, seconds=time.perf_counter() - start)
    # The readers' warnings only (not those of numpy or xarray about the
    # missing values of records that could not be read).
    read = [str(w.message) for w in caught if issubclass(w.category, DataFileWarning)]
    texts = tuple(dict.fromkeys(list(job.chain.messages) + read))
    return Outcome("converted", source, finals, warnings=texts, seconds=time.perf_counter() - start)


# ---- Many chains ----


def _make_folder(folder: str) -> None:
    try:
        os.makedirs(folder, exist_ok=True)
    except OSError as error:
        raise AerosolconvError(f"the output folder {folder} cannot be created: {error.strerror or error}") from None
    if not os.access(folder, os.W_OK | os.X_OK):
        raise AerosolconvError(f"the output folder {folder} is not writable")


def _name_clashes(chains: Iterable[Chain], to: str) -> dict[str, str]:
    """Chains whose outputs would take the same name: none of them is
    converted (which one the name belongs to is the user's choice)."""
    owners: dict[str, list[Chain]] = {}
    for chain in chains:
        for name in reversed(output_names(chain, to)):
            owners.setdefault(name, []).append(chain)
    clashing: dict[str, str] = {}
    for name, owned in owners.items():
        if len(owned) > 1:
            for chain in owned:
                others = ", ".join(c.first for c in owned if c is not chain)
                clashing.setdefault(chain.first, f"the output name {name} is also that of the chain of {others}")
    return clashing


def _identity(path: str) -> tuple[int, int] | None:
    """Which file `path` names (symbolic links followed); None when none."""
    try:
        st = os.stat(path)
    except (OSError, ValueError):
        return None
    return st.st_dev, st.st_ino


def output_on_input(finals: Iterable[str], files: Iterable[str]) -> tuple[str, str] | None:
    """The first of the outputs `finals` that names one of the data files
    `files` (by any path, symbolic link or hard link), with that file; None
    when none does.
    Only an output that exists can be one, so new outputs cost one look-up."""
    existing = [(final, _identity(final)) for final in finals]
    existing = [(final, identity) for final, identity in existing if identity]
    if not existing:
        return None
    inputs: dict[tuple[int, int] | None, str] = {}
    for member in files:
        inputs.setdefault(_identity(member), member)
    for final, identity in existing:
        if identity in inputs:
            return final, inputs[identity]
    return None


def _group_size(files: int, left: int) -> int:
    """The chains of one task of the executor, from the number of input files
    and of those not yet sorted into chains: up to 16 (fewer for a batch of
    few files), and fewer again for the last few dozen files, down to one."""
    return max(1, min(16, files // 64, left // 16))


def new_token() -> str:
    """A name part that marks the temporary files of one batch."""
    return os.urandom(6).hex()


def convert(inputs: Iterable[PathLike], folder: PathLike, to: Literal["csv", "tidy", "netcdf"] = "csv", *,
            force: bool = False, executor: concurrent.futures.Executor | None = None,
            progress: Callable[[Outcome], object] | None = None, planned: Callable[[int], object] | None = None,
            token: str | None = None, tz: str | None = None, inversion: Mapping[str, Any] | None = None,
            attrs: Mapping[str, Any] | None = None, command: str | None = None) -> Summary:
    """Converts every chain among `inputs` (data files and folders) into
    `folder`. A damaged file among the inputs is a failed outcome; the
    batch goes on.

    Parameters
    ----------
    inputs : iterable of str, bytes or os.PathLike
        Data files (any file of a chain), and folders searched recursively.
    folder : str, bytes or os.PathLike
        The output folder, made if missing.
    to : {"csv", "tidy", "netcdf"}
        The converters' CSV (byte for byte), the tidy CSV with its JSON, or
        netCDF.
    force : bool
        Replace outputs that exist (else they are kept and the chain is
        skipped).
    executor : concurrent.futures.Executor, optional
        Any executor (a process pool, a dask distributed client's
        executor); None converts in this process.
    progress : callable, optional
        Called with each Outcome as it comes.
    planned : callable, optional
        Called once with the number of outcomes to come, when the inputs
        are sorted into chains.
    token : str, optional
        Marks the batch's temporary files (see remove_leftovers); a new one
        by default.
    tz : str, optional
        The recording PC's time zone (an IANA name) for "tidy" and
        "netcdf", as `aerosolconv.open` takes it; the CSV follows TZ, as the
        converters.
    inversion : mapping, optional
        The keywords of size_distribution() (tube_length_m,
        equivalent_length_m, transfer, method) for the size distribution of
        "netcdf"; None: the defaults.
    attrs : mapping, optional
        Global attributes of "netcdf" (see aerosolconv.to_xarray).
    command : str, optional
        The command line for the netCDF `history`.

    Returns
    -------
    Summary
        Every outcome, in the order they came.

    Raises
    ------
    AerosolconvError
        When the output folder cannot be created.
    ValueError, TypeError
        For an unknown format or time zone, or a bad attribute name or
        value, before anything is written.
    """
    if to not in FORMATS:
        raise ValueError(f"unknown output format {to!r}; one of {', '.join(FORMATS)}")
    if tz is not None:
        from .zones import zone_of

        tz = zone_of(tz)[1]  # an unknown zone fails here, not in every chain
    if attrs:
        from .dataset import check_attributes

        attrs = check_attributes(attrs)
    folder = os.path.abspath(os.fsdecode(os.fspath(folder)))
    files, outcomes = find_data_files(inputs)
    chains: Iterable[Chain]
    if executor is not None and _names_differ(files):
        # No output name can clash: each chain goes to the workers as soon
        # as it is found, while the rest are still being sorted into chains.
        chains = (what for event, key, what in _sort_into_chains(files, outcomes) if event == "chain")
        clashing = {}
    else:
        chains = _chains_of(files, outcomes)
        clashing = _name_clashes(chains, to)
    token = token or new_token()
    # Chains go to the workers in groups, so that handing small chains over
    # costs little beside converting them; the groups shrink as the chains
    # left become few, so that no worker ends long before the others, and a
    # batch of few chains sends each alone.
    left = len(files)
    jobs: list[Job] = []
    group: list[Job] = []
    futures: dict[concurrent.futures.Future[list[Outcome]], list[Job]] = {}
    try:
        for chain in chains:
            left -= len(chain.files)
            finals = tuple(os.path.join(folder, n) for n in output_names(chain, to))
            on_input = output_on_input(finals, chain.files)
            if chain.first in clashing:
                outcomes.append(Outcome("failed", chain.first, reason=clashing[chain.first]))
            elif on_input:
                final, member = on_input
                reason = f"the output {final} is the data file {member} of the chain; nothing was written"
                outcomes.append(Outcome("failed", chain.first, reason=reason))
            elif not force and any(os.path.lexists(f) for f in finals):
                outcomes.append(Outcome("skipped", chain.first, finals, "the output exists"))
            else:
                if not jobs:
                    _make_folder(folder)
                jobs.append(Job(chain, folder, to, force, token, tz, tuple(sorted((inversion or {}).items())),
                                tuple((attrs or {}).items()), command))
                if executor is not None:
                    group.append(jobs[-1])
                    if len(group) >= _group_size(len(files), left):
                        futures[executor.submit(convert_chains, group)] = group
                        group = []
        if group and executor is not None:
            futures[executor.submit(convert_chains, group)] = group
        if planned:
            planned(len(outcomes) + len(jobs))
        if progress:
            for outcome in outcomes:
                progress(outcome)
        if executor is None:
            for job in jobs:
                outcome = convert_chain(job)
                outcomes.append(outcome)
                if progress:
                    progress(outcome)
        else:
            import concurrent.futures

            for future in concurrent.futures.as_completed(futures):
                try:
                    done = future.result()
                except Exception as error:  # the worker itself was lost
                    done = [Outcome("failed", job.chain.first, reason=_failure_reason(error)) for job in futures[future]]
                for outcome in done:
                    outcomes.append(outcome)
                    if progress:
                        progress(outcome)
    except BaseException:
        # Stopped (Ctrl-C): what has not started never will. Workers still
        # running remove their own temporaries; the caller that owns the
        # executor removes what is left after shutting it down.
        for future in futures:
            future.cancel()
        raise
    finally:
        if jobs:
            remove_leftovers(folder, token)
    return Summary(outcomes)
