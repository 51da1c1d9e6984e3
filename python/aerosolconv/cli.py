"""The aerosolconv command: information about data files, batch conversion
to CSV, tidy CSV or netCDF, and quick-look plots.

Exit status: 0 when everything asked for was done, 1 when an input failed
or an output could not be written, 2 for a usage error or an output folder
that cannot be made or written into, 3 when `convert --strict` converted
everything but a data file had a problem (cut short, fewer records than
counted, a missing file of a chain, a record that could not be read), 130
when interrupted. Every error is one line on standard error naming the path
it is about."""

from __future__ import annotations

import argparse
import os
import signal
import sys
from collections.abc import Iterable, Iterator, Sequence
from typing import TYPE_CHECKING, Any, NoReturn

from . import __version__

if TYPE_CHECKING:
    import concurrent.futures
    import datetime
    import types
    import warnings

    from .batch import Chain, Outcome
    from .measurement import Measurement
    from .plot import Panel, Timeline

EXIT_OK, EXIT_FAILED, EXIT_USAGE, EXIT_PROBLEMS, EXIT_INTERRUPTED = 0, 1, 2, 3, 130


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="aerosolconv",
        description="Aerosol instrument data files (.O30, .S80, .S82, .N10): information, batch conversion, plots.",
        epilog="Exit status: 0 done, 1 an input or output failed, 2 usage error or an output folder that cannot be "
        "made or written into, 3 convert --strict: a data file had a problem, 130 interrupted.",
    )
    parser.add_argument("--version", action="version", version=f"aerosolconv {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    info = commands.add_parser(
        "info",
        help="format, settings, files, samples and times of data files",
        description="Shows each file's format and version, instrument settings, the files of its chain, the number "
        "of samples (records), the first and last sample time and the readers' warnings. A folder stands for every "
        "chain of the data files in it (searched recursively).",
    )
    info.add_argument("files", nargs="+", metavar="FILE", help="data file (any file of a chain), or folder")
    info.add_argument("--json", action="store_true", help="one JSON list for scripts")
    info.add_argument("--tz", type=_zone, metavar="ZONE", help=_TZ_HELP)

    convert = commands.add_parser(
        "convert",
        help="convert data files and folders of them",
        description="Converts every chain among the inputs once (whichever of its files are named), into OUTDIR, "
        "each output named after the chain's first file. Outputs that exist are kept unless --force; an output "
        "that is a file of the chain it converts is never replaced (that chain fails). The problems of the data "
        "files are listed as warnings on standard error, for every output format alike.",
        epilog="Exit status: 0 done, 1 an input or output failed, 2 usage error or an output folder that cannot be "
        "made or written into, 3 with --strict: everything converted, but a data file had a problem, 130 "
        "interrupted.",
    )
    convert.add_argument("inputs", nargs="+", metavar="INPUT", help="data file, or folder searched recursively")
    convert.add_argument("-o", "--output", required=True, metavar="OUTDIR", help="output folder (made if missing)")
    convert.add_argument(
        "--to",
        choices=("csv", "tidy", "netcdf"),
        default="csv",
        help="csv: the converters' CSV (NAME.csv, and NAME.bin for .O30); tidy: long-form CSV with a JSON sidecar "
        "(NAME.tidy.csv, NAME.tidy.json); netcdf: CF-1.8 netCDF (NAME.nc). Default: csv",
    )
    convert.add_argument("-j", "--jobs", type=_positive, default=1, metavar="N", help="worker processes (default 1)")
    convert.add_argument("-f", "--force", action="store_true", help="replace outputs that exist")
    convert.add_argument(
        "--tz", type=_zone, metavar="ZONE",
        help=_TZ_HELP + " (tidy, netcdf; the csv follows TZ, as Sizerconv and Mobiconv do)",
    )
    _inversion_arguments(convert, "netcdf: ")
    convert.add_argument(
        "--attr",
        action="append",
        type=_attribute_pair,
        default=[],
        metavar="KEY=VALUE",
        help="netcdf: a global attribute, such as station_name=Hilltop or latitude=45.12 (VALUE is a number when "
        "written as one, else text; KEY letters, digits and _, starting with a letter); repeatable, and wins over "
        "--attrs",
    )
    convert.add_argument(
        "--attrs",
        action="append",
        type=_attribute_file,
        default=[],
        metavar="FILE.json",
        help="netcdf: global attributes from a JSON object of texts and numbers (station name, latitude, longitude, "
        "altitude, principal investigator ...); repeatable, later files win",
    )
    convert.add_argument(
        "--strict",
        action="store_true",
        help="exit with status 3 when a data file had a problem (a file cut short or holding fewer records than "
        "its header counts, a missing file of a chain, a record that could not be read), even though the chains "
        "converted; the problems are listed as warnings either way",
    )

    plot = commands.add_parser(
        "plot",
        help="quick-look plots of data files as PNG, PDF or SVG",
        description="A map of the size distribution dN/dlogDp over time and particle diameter (log axes, log "
        "colour scale; zero and missing values in grey), a panel per chain; .O30 and .N10 chains also get a panel "
        "with the total over time. Several files or a folder (searched recursively) plot every chain in it on one "
        "time axis; --daily writes one plot per calendar day instead.",
    )
    plot.add_argument("files", nargs="+", metavar="FILE", help="data file (any file of a chain), or folder")
    plot.add_argument(
        "-o", "--output", required=True, metavar="OUT",
        help="the plot file to write: OUT.png, OUT.pdf or OUT.svg; with --daily OUT_YYYY-MM-DD.png (.pdf, .svg)",
    )
    plot.add_argument(
        "--daily", action="store_true",
        help="one plot per calendar day of the samples (in the recording zone), named OUT_YYYY-MM-DD",
    )
    plot.add_argument(
        "--quantity", choices=("dndlogdp", "counts"), default="dndlogdp",
        help="dndlogdp: the size distribution (default); counts: SMPS raw counts of one sweep of each scan",
    )
    # Earlier versions drew counts by default and took this for dN/dlogDp.
    plot.add_argument("--distribution", action="store_const", dest="quantity", const="dndlogdp",
                      help=argparse.SUPPRESS)
    plot.add_argument("--size", type=_size, default=(1200, 700), metavar="WxH", help="pixels (default 1200x700)")
    plot.add_argument("--tz", type=_zone, metavar="ZONE", help=_TZ_HELP + "; the time axis and the days are in it")
    _inversion_arguments(plot, "SMPS dN/dlogDp: ")
    plot.add_argument("-f", "--force", action="store_true", help="replace plot files that exist")
    return parser


def _inversion_arguments(parser: argparse.ArgumentParser, where: str) -> None:
    """The options of the size distribution (dN/dlogDp) of SMPS files."""
    parser.add_argument(
        "--tube-length",
        type=_tube_length,
        default=0.0,
        metavar="M",
        help=where + "diffusion losses in a sampling line of M metres (laminar flow at the aerosol flow), or 'file' "
        "for the length an .S82 file records (default 0: none)",
    )
    parser.add_argument(
        "--equivalent-length",
        type=_length,
        default=0.0,
        metavar="M",
        help=where + "diffusion losses inside the instrument as a tube of M metres (default 0: none)",
    )
    parser.add_argument(
        "--transfer",
        choices=("triangle", "diffusing"),
        default="triangle",
        help=where + "the DMA's transfer function: triangle (no diffusion, the default) or diffusing",
    )
    parser.add_argument(
        "--method",
        choices=("sequential", "regularized"),
        default="sequential",
        help=where + "inversion method: sequential (bin by bin, the default) or regularized (the whole kernel at once, "
        "non-negative Tikhonov regularisation)",
    )


def _inversion_options(args: argparse.Namespace) -> dict[str, Any]:
    return {
        "tube_length_m": args.tube_length,
        "equivalent_length_m": args.equivalent_length,
        "transfer": args.transfer,
        "method": args.method,
    }


def _attribute_pair(text: str) -> tuple[str, Any]:
    """KEY=VALUE of --attr, checked as the netCDF writer checks attributes."""
    from . import dataset

    key, equals, value = text.partition("=")
    if not equals:
        raise argparse.ArgumentTypeError(f"not KEY=VALUE: {text!r}")
    try:
        return next(iter(dataset.check_attributes({key: dataset.attribute_value(value)}).items()))
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _attribute_file(path: str) -> dict[str, Any]:
    """The attributes of the JSON file of --attrs, read and checked now,
    before anything is written."""
    from . import dataset

    try:
        with open(path, "rb") as file:
            text = file.read().decode("utf-8")
    except OSError as error:
        raise argparse.ArgumentTypeError(f"{path}: {error.strerror or error}") from None
    except UnicodeDecodeError:
        raise argparse.ArgumentTypeError(f"{path}: not UTF-8 text") from None
    try:
        return dataset.attributes_from_json(text)
    except (TypeError, ValueError) as error:
        raise argparse.ArgumentTypeError(f"{path}: {error}") from None


def _attributes(args: argparse.Namespace) -> dict[str, Any]:
    """The global attributes of --attrs (in order) and --attr."""
    attrs: dict[str, Any] = {}
    for given in args.attrs:
        attrs.update(given)
    attrs.update(args.attr)
    return attrs


def _command_line(argv: Sequence[str]) -> str:
    """The command line for the netCDF `history`: absolute paths cut to
    their last part."""
    import shlex

    def shown(arg: str) -> str:
        option, equals, value = arg.partition("=") if arg.startswith("--") else ("", "", arg)
        if os.path.isabs(value):
            value = os.path.basename(value.rstrip("/" + os.sep)) or value
        return option + equals + value

    return " ".join(["aerosolconv"] + [shlex.quote(shown(os.fsdecode(a))) for a in argv])


def _length(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = float("nan")
    if not (value >= 0.0 and value < float("inf")):
        raise argparse.ArgumentTypeError(f"not a length in metres (0 or more): {text!r}")
    return value


def _tube_length(text: str) -> float | str:
    return "file" if text == "file" else _length(text)


_TZ_HELP = (
    "time zone of the recording PC, an IANA name such as Europe/Berlin or UTC: the files' local times are read "
    "in it (default: this computer's zone, TZ)"
)


def _zone(text: str) -> str:
    from . import zones

    try:
        return zones.zone_of(text)[1]
    except ValueError as error:
        raise argparse.ArgumentTypeError(str(error)) from None


def _positive(text: str) -> int:
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}") from None
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1: {text!r}")
    return value


def _size(text: str) -> tuple[int, int]:
    try:
        width, height = (int(v) for v in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not WIDTHxHEIGHT in pixels: {text!r}") from None
    if not (16 <= width <= 20000 and 16 <= height <= 20000):
        raise argparse.ArgumentTypeError(f"width and height must lie between 16 and 20000 pixels: {text!r}")
    return width, height


def _error(text: str) -> None:
    print(f"aerosolconv: {text}", file=sys.stderr)


def _reason(error: BaseException, path: str) -> str:
    """Why `error` stopped the work on `path`, in one line."""
    from .batch import _failure_reason

    return _failure_reason(error, path)


# ---- info ----


def _info_targets(paths: Iterable[str]) -> Iterator[tuple[str, str | None]]:
    """(path, None) for each data file named and for the first file of each
    chain in each folder named (searched recursively, as convert does);
    (path, reason) for what is no data file or fails before it is opened."""
    from . import batch

    for path in paths:
        if os.path.isdir(path):
            chains, problems = batch.find_chains([path])
            found = [chain.first for chain in chains]
        else:
            found, problems = batch.find_data_files([path])
        for first in found:
            yield first, None
        for outcome in problems:
            yield outcome.source, outcome.reason


def _info(args: argparse.Namespace) -> int:
    import json

    from . import info

    results: list[dict[str, Any]] = []
    status = EXIT_OK
    for path, reason in _info_targets(args.files):
        if reason is None:
            try:
                facts = info.describe(path, tz=args.tz)
            except Exception as error:  # one bad file does not stop the others
                reason = _reason(error, path)
        if reason is not None:
            status = EXIT_FAILED
            if args.json:
                results.append({"path": path, "error": reason})
            else:
                _error(f"{path}: {reason}")
            continue
        if args.json:
            results.append(facts)
        else:
            if results:
                print()
            results.append(facts)
            print(info.text(facts))
    if args.json:
        json.dump(results, sys.stdout, indent=1, ensure_ascii=False)
        print()
    return status


# ---- convert ----


class _Progress:
    """A progress bar on a terminal (standard error), nothing otherwise."""

    def __init__(self) -> None:
        self.bar: Any = None
        self.on_terminal = sys.stderr.isatty()

    def planned(self, total: int) -> None:
        if self.on_terminal:
            from tqdm import tqdm

            tqdm.monitor_interval = 0  # no monitor thread in a process that forks workers
            self.bar = tqdm(total=total, unit="chain", file=sys.stderr, dynamic_ncols=True, leave=False)

    def __call__(self, outcome: Outcome) -> None:
        if self.bar is not None:
            self.bar.update(1)

    def close(self) -> None:
        if self.bar is not None:
            self.bar.close()
            self.bar = None


def _raise_interrupt(signum: int, frame: types.FrameType | None) -> NoReturn:
    raise KeyboardInterrupt


def _stop_workers(executor: concurrent.futures.ProcessPoolExecutor, grace: float = 5.0) -> None:
    """Ends the worker processes after an interruption: those that are
    idle or end their chain within `grace` seconds stop by themselves, any
    other is killed (a worker interrupted inside a library that does not
    recover from it could otherwise keep the command waiting for ever). The
    temporary files of killed workers are removed afterwards by the caller."""
    import multiprocessing
    import time

    executor.shutdown(wait=False, cancel_futures=True)
    workers = multiprocessing.active_children()
    deadline = time.monotonic() + grace
    for worker in workers:
        worker.join(max(0.0, deadline - time.monotonic()))
    for worker in workers:
        if worker.is_alive():
            worker.kill()
            worker.join()
    executor.shutdown(wait=True)


def _convert(args: argparse.Namespace) -> int:
    from . import batch
    from .errors import AerosolconvError

    folder = os.path.abspath(args.output)
    token = batch.new_token()
    progress = _Progress()
    executor: concurrent.futures.ProcessPoolExecutor | None = None
    if args.jobs > 1:
        import concurrent.futures
        import gc
        import multiprocessing

        # Workers are copies of this process (quick to start: nothing to
        # import again); the progress bar runs no thread of its own.
        context = multiprocessing.get_context("fork")
        # What this process holds so far is never garbage: kept out of the
        # collector's reach, the copies' collections do not touch (and so
        # copy) the pages they share with this process.
        gc.freeze()
        executor = concurrent.futures.ProcessPoolExecutor(
            max_workers=args.jobs, mp_context=context, initializer=batch.worker_init
        )
        # The workers start now, while the inputs are sorted into chains.
        executor.submit(int)
    # A termination request stops the batch as Ctrl-C does.
    signal.signal(signal.SIGTERM, _raise_interrupt)
    try:
        summary = batch.convert(
            args.inputs,
            folder,
            args.to,
            force=args.force,
            executor=executor,
            progress=progress,
            planned=progress.planned,
            token=token,
            tz=args.tz,
            inversion=_inversion_options(args),
            attrs=_attributes(args),
            command=args.command_line,
        )
    except KeyboardInterrupt:
        progress.close()
        if executor is not None:
            _stop_workers(executor)
        batch.remove_leftovers(folder, token)
        _error("interrupted; outputs not yet complete were removed")
        return EXIT_INTERRUPTED
    except AerosolconvError as error:
        progress.close()
        _error(str(error))
        return EXIT_USAGE
    finally:
        if executor is not None:
            executor.shutdown(wait=True, cancel_futures=True)
    progress.close()
    for outcome in summary.outcomes:
        for text in outcome.warnings:
            print(f"warning: {outcome.source}: {text}", file=sys.stderr)
    for outcome in summary.failed:
        print(f"failed: {outcome.source}: {outcome.reason}", file=sys.stderr)
    print(summary.line())
    if not summary.ok:
        return EXIT_FAILED
    with_problems = [o for o in summary.converted if o.warnings]
    if args.strict and with_problems:
        _error(f"{len(with_problems)} converted chain(s) had problems in their data files (--strict)")
        return EXIT_PROBLEMS
    return EXIT_OK


# ---- plot ----


def _remove(path: str) -> None:
    """Removes a temporary file, if there is one (and can be)."""
    try:
        os.unlink(path)
    except OSError:
        pass


def _open_chain(chain: Chain, tz: str | None, report: bool) -> Measurement | None:
    """The measurement of `chain`, with its warnings printed when `report`;
    None (the reason printed) when it does not open or was not read whole
    (a read the system refused raises DataFileReadError)."""
    import warnings

    from .errors import DataFileWarning
    from .measurement import open as open_measurement

    source = chain.named[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("ignore")
        warnings.simplefilter("always", DataFileWarning)
        try:
            m = open_measurement(chain.first, kind=chain.kind, tz=tz)
        except Exception as error:
            _error(f"{source}: {_reason(error, source)}")
            return None
    if report:
        _print_warnings(source, caught)
    return m


def _print_warnings(source: str, caught: Iterable[warnings.WarningMessage]) -> None:
    """The data-file warnings among `caught`, each text once."""
    from .errors import DataFileWarning

    for text in dict.fromkeys(str(w.message) for w in caught if issubclass(w.category, DataFileWarning)):
        print(f"warning: {source}: {text}", file=sys.stderr)


def _panel(plot: types.ModuleType, chain: Chain, m: Measurement,
           args: argparse.Namespace) -> tuple[Panel, Timeline] | None:
    """The plot's panel of one chain and its timeline; None (the reason
    printed) when the chain cannot be drawn as asked."""
    import warnings

    from .errors import DataFileWarning

    source = chain.named[0]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("ignore")
        warnings.simplefilter("always", DataFileWarning)
        try:
            timeline = plot.Timeline(m)
            drawn = plot.panel(m, args.quantity, _inversion_options(args), timeline)
        except Exception as error:
            _error(f"{source}: {_reason(error, source)}")
            return None
    _print_warnings(source, caught)
    return drawn, timeline


def _write_plot(plot: types.ModuleType, panels: Sequence[Panel], timeline: Timeline, output: str, shown: str,
                kind: str, args: argparse.Namespace, day: datetime.date | None = None) -> int:
    """Draws `panels` into `output` (`shown` as the user named it) under a
    temporary name, renamed when complete; the exit status."""
    temporary = os.path.join(os.path.dirname(output), f".{os.path.basename(output)}.{os.getpid()}.part.{kind}")
    try:
        fig = plot.new_figure(*args.size)
        plot.draw(fig, panels, timeline, day)
        plot.save(fig, temporary, kind)
        os.replace(temporary, output)
    except KeyboardInterrupt:
        _remove(temporary)
        raise
    except OSError as error:
        _remove(temporary)
        # A file that cannot be written is named (the plot, not its
        # temporary file); a write that failed (a full disk) names no file.
        where = shown if error.filename in (None, temporary, output) else os.fsdecode(error.filename)
        _error(f"{where}: {error.strerror or error}")
        return EXIT_FAILED
    except Exception as error:
        _remove(temporary)
        _error(f"{shown}: {error}")
        return EXIT_FAILED
    return EXIT_OK


def _plot(args: argparse.Namespace) -> int:
    from . import plot
    from .batch import find_chains, output_on_input

    output = os.path.abspath(args.output)
    if os.path.isdir(output):
        _error(f"{args.output}: is a folder; name the plot file")
        return EXIT_USAGE
    try:
        kind = plot.format_of(output)
    except ValueError as error:
        _error(f"{args.output}: {error}")
        return EXIT_USAGE
    folder = os.path.dirname(output)
    if not args.daily and os.path.lexists(output) and not args.force:
        _error(f"{args.output}: exists; --force replaces it")
        return EXIT_FAILED
    if not os.path.isdir(folder):
        _error(f"{args.output}: the folder {folder} does not exist")
        return EXIT_USAGE
    if not os.access(folder, os.W_OK | os.X_OK):
        _error(f"{args.output}: the folder {folder} is not writable")
        return EXIT_USAGE
    chains, problems = find_chains(args.files)
    status = EXIT_FAILED if problems else EXIT_OK
    for outcome in problems:
        _error(f"{outcome.source}: {outcome.reason}")
    if args.daily:
        return max(status, _plot_daily(plot, chains, output, kind, args))
    finals: dict[Chain, tuple[Panel, Timeline]] = {}
    for chain in chains:
        on_input = output_on_input([output], chain.files)
        if on_input:
            _error(f"{args.output}: is the data file {on_input[1]} of the chain; nothing was written")
            return EXIT_FAILED
        m = _open_chain(chain, args.tz, report=True)
        drawn = _panel(plot, chain, m, args) if m is not None else None
        if drawn is None:
            status = EXIT_FAILED
        else:
            finals[chain] = drawn
        del m
    if not finals:
        return EXIT_FAILED
    panels = [p for p, _ in finals.values()]
    timeline = next(iter(finals.values()))[1]
    return max(status, _write_plot(plot, panels, timeline, output, args.output, kind, args))


def _plot_daily(plot: types.ModuleType, chains: Iterable[Chain], output: str, kind: str,
                args: argparse.Namespace) -> int:
    """One plot per calendar day, OUT_YYYY-MM-DD.EXT, each with a panel for
    every chain that has samples that day. The chains are read once to
    find their days, then again while their days are drawn, so that only
    the chains of the days being drawn are held."""
    from .batch import output_on_input

    status = EXIT_OK
    plan: dict[datetime.date, list[Chain]] = {}
    last_day: dict[Chain, datetime.date] = {}
    for chain in chains:
        m = _open_chain(chain, args.tz, report=True)
        if m is None:
            status = EXIT_FAILED
            continue
        for day in plot.days(m):
            plan.setdefault(day, []).append(chain)
            last_day[chain] = day
        del m
    stem, ext = os.path.splitext(output)
    shown_stem, shown_ext = os.path.splitext(args.output)
    held: dict[Chain, tuple[Panel, Timeline]] = {}
    failed: set[Chain] = set()
    written = kept = 0
    for day in sorted(plan):
        target, shown = f"{stem}_{day.isoformat()}{ext}", f"{shown_stem}_{day.isoformat()}{shown_ext}"
        todays = [c for c in plan[day] if c not in failed]
        on_input = output_on_input([target], [f for c in plan[day] for f in c.files])
        if on_input:
            _error(f"{shown}: is the data file {on_input[1]} of a chain; nothing was written")
            status = EXIT_FAILED
        elif os.path.lexists(target) and not args.force:
            kept += 1
        else:
            for chain in todays:
                if chain not in held:
                    m = _open_chain(chain, args.tz, report=False)
                    one = _panel(plot, chain, m, args) if m is not None else None
                    del m
                    if one is None:
                        failed.add(chain)
                        status = EXIT_FAILED
                    else:
                        held[chain] = one
            drawn = [held[c] for c in todays if c in held]
            if drawn:
                done = _write_plot(plot, [p for p, _ in drawn], drawn[0][1], target, shown, kind, args, day)
                status = max(status, done)
                written += done == EXIT_OK
        for chain in [c for c in held if last_day[c] <= day]:
            del held[chain]
    print(f"{written} daily plot(s) written, {kept} kept (exists; --force replaces)")
    return status


def main(argv: Sequence[str] | None = None) -> int:
    """Runs the aerosolconv command.

    Parameters
    ----------
    argv : sequence of str, optional
        The arguments after the command's name; by default those the
        process was started with.

    Returns
    -------
    int
        The exit status (see the module's description).
    """
    parser = _parser()
    argv = sys.argv[1:] if argv is None else list(argv)
    args = parser.parse_args(argv)
    if args.command == "convert" and (args.attr or args.attrs) and args.to != "netcdf":
        _error("--attr and --attrs are for --to netcdf; nothing was written")
        return EXIT_USAGE
    args.command_line = _command_line(argv)
    try:
        return {"info": _info, "convert": _convert, "plot": _plot}[args.command](args)
    except KeyboardInterrupt:
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # A reader of the output went away (aerosolconv info ... | head).
        sys.stderr.close()
        return EXIT_FAILED
    except OSError as error:
        # Every file of the subcommands is looked after where it is used:
        # what arrives here is standard output that takes no more (a full
        # disk under a redirection). What it still buffers goes nowhere.
        _error(f"{os.fsdecode(error.filename) if error.filename else 'standard output'}: {error.strerror or error}")
        try:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        except (OSError, ValueError, AttributeError):
            pass
        return EXIT_FAILED


if __name__ == "__main__":
    sys.exit(main())
