"""Faults of the machine under every face: a table of fault x face, each cell
one run of the face with one call made to fail by the shim fault_shim.so
(LD_PRELOAD), or with a file size limit (ulimit -f).

Every cell checks: the result code or exit status the face documents, one
clear message naming the file at fault and the system's cause, no byte of an
input changed, and no output that looks complete but is not. The command and
`plot` leave no file under its final name (nor a temporary one); Sizerconv
and Mobiconv truncate their output in place, as callers expect, and say with
their result code that it is incomplete. A fault that touches no call the
face makes (a refused rename for a program that renames nothing, a refused
view that the reader does without) must leave the output as a run without
the fault writes it."""

import hashlib
import os
import pathlib
import pty
import resource
import shutil
import subprocess
import sys

import pytest

SOURCE = pathlib.Path(os.environ.get("AEROSOLCONV_SOURCE", pathlib.Path(__file__).resolve().parents[2]))
BIN = pathlib.Path(os.environ.get("AEROSOLCONV_BIN", SOURCE / "build" / "bin"))
SHIM = os.environ.get("FAULT_SHIM", "")
PROGRAMS = pathlib.Path(os.environ.get("FAULT_PROGRAMS", SOURCE / "build" / "tests" / "faults"))
PLUGIN = os.environ.get("PENTASOLVE_PLUGIN", str(SOURCE / "build" / "lib" / "pentasolve.so"))
EXAMPLES = SOURCE / "examples"

DATA = ["scan_1.S80", "scan_2.S80", "scan_3.S80", "scan.N10", "optical_1.O30", "optical_2.O30"]
MATRICES = ["w.mtx", "qt.mtx", "m_symband.mtx", "m_genband.mtx"]

# ---- The faults ----
# name: (shim settings with "input"/"output" standing for the face's patterns,
#        the system's text of the cause, where the cause lies)
FAULTS = {
    "disk full": ({"FAULT_CALL": "write", "FAULT_ERRNO": "ENOSPC"}, "No space left on device", "output"),
    "file too large": ({"FAULT_CALL": "write", "FAULT_ERRNO": "EFBIG"}, "File too large", "output"),
    "size limit": (None, "File too large", "output"),  # ulimit -f: the real signal and error
    "read error": ({"FAULT_CALL": "read", "FAULT_ERRNO": "EIO"}, "Input/output error", "input"),
    # Past every part the index reads, inside a record's values: met only
    # when the records are converted.
    "late read error": ({"FAULT_CALL": "read", "FAULT_ERRNO": "EIO"}, "Input/output error", "input"),
    "input refused": ({"FAULT_CALL": "open", "FAULT_ERRNO": "EACCES"}, "Permission denied", "input"),
    "no descriptors": ({"FAULT_CALL": "open", "FAULT_ERRNO": "EMFILE"}, "Too many open files", "output"),
    "rename refused": ({"FAULT_CALL": "rename", "FAULT_ERRNO": "EXDEV"}, "Invalid cross-device link", "output"),
    "view refused": ({"FAULT_CALL": "mmap", "FAULT_ERRNO": "ENODEV"}, None, None),
}


class Face:
    """How one face is run on the fixture folder `root` (data/ and out/)."""

    legacy = False  # truncates in place, result code on standard output
    renames = True  # writes under a temporary name and renames
    read_at = 3000  # where "read error" strikes (inside the first file's records)
    late_read_at = 10000  # where "late read error" strikes in scan_1.S80 (None: no such place)
    write_room = 1000  # bytes written before a write fails, and the file size limit
    faults = None  # the faults that concern the face (None: all)

    def __init__(self, name, argv, input_glob, output, output_glob="*/out/*", late_read_at=None):
        self.name, self.argv, self.input_glob, self.output, self.output_glob = name, argv, input_glob, output, output_glob
        if late_read_at is not None:
            self.late_read_at = late_read_at

    def run(self, root, env, limit=None):
        return _run(self.argv(root), root, env, limit, tty=self.legacy)


class Legacy(Face):
    legacy = True
    renames = False


class Numera(Face):
    renames = False
    read_at = 100
    late_read_at = None  # the matrices are read in one pass
    write_room = 100

    def run(self, root, env, limit=None):
        with open(root / "out" / "result.mtx", "wb") as out:
            return _run(self.argv(root), root, env, limit, stdout=out)


class Package(Face):
    """A function of the Python package, called by a small script: its
    output (the samples of `aerosolconv.open` as CSV, or the CSV of
    `export_csv`) is written only when the call returns; an exception is
    told on standard error as "TYPE at OFFSET: TEXT" with exit status 1."""

    renames = False
    faults = ("read error", "late read error", "input refused", "view refused")
    SCRIPT = """if True:
        import sys
        import aerosolconv as ac
        what, data, out = sys.argv[1:]
        try:
            if what == "open":
                ac.open(data).samples.to_csv(out)
            else:
                ac.export_csv(data, out)
        except Exception as error:
            print(f"{type(error).__name__} at {getattr(error, 'offset', None)}: {error}", file=sys.stderr)
            sys.exit(1)
    """


def _sizerconv_argv(program):
    return lambda root: [str(program), f"{root}/data/scan_1.S80??{root}/out/scan.csv"]


def _mobiconv_argv(program):
    return lambda root: [str(program), f"{root}/data/scan.N10??{root}/out/scan.csv"]


def _numera_argv(root):
    return [str(BIN / "numera"), PLUGIN, "1", *[f"{root}/data/{m}" for m in MATRICES]]


def _convert_argv(to):
    return lambda root: [str(BIN / "aerosolconv"), "convert", f"{root}/data/scan_1.S80", "-o", f"{root}/out", "--to", to]


def _package_argv(what):
    output = "samples.csv" if what == "open" else "scan.csv"
    return lambda root: [sys.executable, "-c", Package.SCRIPT, what, f"{root}/data/scan_1.S80", f"{root}/out/{output}"]


def _plot_argv(root):
    return [str(BIN / "aerosolconv"), "plot", f"{root}/data/scan_1.S80", "-o", f"{root}/out/scan.png"]


FACES = [
    Legacy("Sizerconv", _sizerconv_argv(PROGRAMS / "Sizerconv_dynamic"), "*/data/scan_1.S80", "scan.csv"),
    Legacy("Mobiconv", _mobiconv_argv(PROGRAMS / "Mobiconv_dynamic"), "*/data/scan.N10", "scan.tmp", late_read_at=12000),
    Numera("numera", _numera_argv, "*/data/qt.mtx", "result.mtx"),
    Face("convert csv", _convert_argv("csv"), "*/data/scan_1.S80", "scan_1.S80.csv"),
    Face("convert tidy", _convert_argv("tidy"), "*/data/scan_1.S80", "scan_1.S80.tidy.csv"),
    Face("convert netcdf", _convert_argv("netcdf"), "*/data/scan_1.S80", "scan_1.S80.nc"),
    Face("plot", _plot_argv, "*/data/scan_1.S80", "scan.png"),
    Package("aerosolconv.open", _package_argv("open"), "*/data/scan_1.S80", "samples.csv"),
    Package("aerosolconv.export_csv", _package_argv("export_csv"), "*/data/scan_1.S80", "scan.csv"),
]

# The released converters are linked statically, out of a preloaded
# library's reach: the file size limit, which needs none, runs them too.
RELEASED = [
    Legacy("Sizerconv (released)", _sizerconv_argv(BIN / "Sizerconv"), "*/data/scan_1.S80", "scan.csv"),
    Legacy("Mobiconv (released)", _mobiconv_argv(BIN / "Mobiconv"), "*/data/scan.N10", "scan.tmp"),
]


def _run(argv, root, env, limit, tty=False, stdout=subprocess.PIPE):
    """Runs `argv`; returns (exit status, standard output, standard error).
    With `tty`, standard error is a terminal (the legacy programs explain
    their result code only there)."""

    def limited():
        if limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    master = slave = None
    if tty:
        master, slave = pty.openpty()
    done = subprocess.run(
        argv, cwd=root, env=env, stdin=subprocess.DEVNULL, stdout=stdout,
        stderr=slave if tty else subprocess.PIPE, preexec_fn=limited, timeout=120,
    )
    if tty:
        os.close(slave)
        chunks = []
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the terminal's other end is closed
                break
            if not chunk:
                break
            chunks.append(chunk)
        os.close(master)
        err = b"".join(chunks)
    else:
        err = done.stderr
    out = done.stdout if isinstance(done.stdout, bytes) else b""
    return done.returncode, out.decode(errors="replace"), err.decode(errors="replace").replace("\r\n", "\n")


def _environment(settings=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("FAULT_")}
    env["MPLBACKEND"] = "Agg"
    if settings:
        # After what is preloaded already (the sanitizers' runtimes in a
        # sanitizer build, which come first).
        env.update(settings, LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"), SHIM])))
    return env


def _content(path):
    """What an output holds: its bytes; for netCDF the data set but for
    the time it was made (`date_created`, and `history`, which starts
    with it)."""
    if path.suffix == ".nc":
        import xarray as xr

        with xr.open_dataset(path) as ds:
            ds = ds.load()
        assert ds.attrs["history"].startswith(ds.attrs.pop("date_created"))
        del ds.attrs["history"]
        return ds
    return path.read_bytes()


def _same(a, b):
    return a.identical(b) if hasattr(a, "identical") else a == b


def _digest(folder):
    return {p.name: hashlib.sha256(p.read_bytes()).hexdigest() for p in sorted(folder.iterdir())}


def _fixture(root):
    (root / "data").mkdir()
    (root / "out").mkdir()
    for name in DATA:
        shutil.copy(EXAMPLES / name, root / "data")
    for name in MATRICES:
        shutil.copy(EXAMPLES / "pentasolve" / "spline10" / name, root / "data")
    return root


def _cells():
    for fault in FAULTS:
        for face in FACES + (RELEASED if fault == "size limit" else []):
            # Standard output of numera is opened by its caller, not by it.
            if isinstance(face, Numera) and fault == "no descriptors":
                continue
            if (face.faults is not None and fault not in face.faults) or (
                    fault == "late read error" and face.late_read_at is None):
                continue
            yield pytest.param(face, fault, id=f"{face.name}-{fault}")


@pytest.mark.parametrize("face, fault", list(_cells()))
def test_fault(face, fault, tmp_path):
    if not SHIM or not os.path.exists(SHIM):
        pytest.fail(f"the shim {SHIM!r} is not built (target fault_shim)")
    settings, cause, where = FAULTS[fault]
    root = _fixture(tmp_path)
    harmless = fault == "view refused" or (fault == "rename refused" and not face.renames)
    if harmless:
        # The output without the fault, made in the same place (the CSV
        # names its input).
        code, out, err = face.run(root, _environment())
        assert code == 0, f"{face.name} without a fault: {code} {out} {err}"
        reference = _content(root / "out" / face.output)
        for leftover in (root / "out").iterdir():
            leftover.unlink()
    # (The example ".S80" files hold their delay times as computed: no
    # conversion writes into them.)
    before = _digest(root / "data")

    if settings is None:
        code, out, err = face.run(root, _environment(), limit=face.write_room)
    else:
        shim = dict(settings)
        shim["FAULT_PATH"] = face.input_glob if where == "input" or fault == "view refused" else face.output_glob
        if fault == "read error":
            shim["FAULT_AFTER"] = str(face.read_at)
        elif fault == "late read error":
            shim["FAULT_AFTER"] = str(face.late_read_at)
        elif settings["FAULT_CALL"] == "write":
            shim["FAULT_AFTER"] = str(face.write_room)
        code, out, err = face.run(root, _environment(shim))

    assert _digest(root / "data") == before, "an input changed"
    outputs = sorted(p.name for p in (root / "out").iterdir())
    final = root / "out" / face.output
    message = err.strip()

    if harmless:
        assert code == 0, f"{code} {out} {err}"
        assert (out.strip() == "0") if face.legacy else True
        assert _same(_content(final), reference)
        return

    assert cause in message, message
    if face.legacy:
        # The result code on standard output and as exit status; the line on
        # the terminal names the file.
        if where == "output":
            assert (code, out.strip()) == (3, "3"), f"{code} {out} {err}"
            assert f"{root}/out/{face.output}" in message
        elif fault in ("read error", "late read error"):
            # A file the system could not read is told as the readers tell
            # every problem of a data file: the records before the failed
            # read are converted, the code is that of the conversion.
            assert (code, out.strip()) == (0, "0"), f"{code} {out} {err}"
            assert f"The file {root}/data/" in message and "could not be read from byte" in message, message
        else:
            assert (code, out.strip()) == (2, "2"), f"{code} {out} {err}"
            assert f"{root}/data/" in message
        return
    if isinstance(face, Package):
        # The package's own exception for a read the system refused, naming
        # the file, the byte and the cause; a refused open is the system's
        # PermissionError. Nothing is written.
        assert code == 1, f"{code} {out} {err}"
        assert outputs == [], outputs
        assert message.count("\n") == 0, message
        if fault == "input refused":
            assert message.startswith("PermissionError at None: ") and f"{root}/data/scan_1.S80" in message, message
        else:
            offset = int(message.split(" at ")[1].split(":")[0])
            assert message.startswith("DataFileReadError at ") and offset >= 0, message
            assert f"The file {root}/data/scan_1.S80 could not be read from byte {offset}" in message, message
        return
    if isinstance(face, Numera):
        assert code == 2, f"{code} {err}"
        assert message.startswith("numera: ") and message.count("\n") == 0, message
        if where == "input":
            assert f"{root}/data/" in message
        else:
            assert "standard output" in message
        return
    # The command and plot: status 1, one line naming the file, and nothing
    # in the output folder.
    assert code == 1, f"{code} {out} {err}"
    assert outputs == [], outputs
    lines = [line for line in message.splitlines() if not line.endswith("failed")]
    assert len(lines) == 1, message
    named = f"{root}/data/scan_1.S80" if where == "input" else f"{root}/out/"
    assert named in lines[0] or (where == "input" and "data/scan_1.S80" in lines[0]), lines[0]
    if where == "output":
        assert f"out/{face.output}" in lines[0] or face.name == "convert tidy", lines[0]



# ---- Outputs that come in pairs ----
# A chain converted to two files (the .O30 CSV and its .bin table, the tidy
# CSV and its JSON) that replaces an older pair (--force): when one rename
# fails, the folder keeps the older pair (or, without one, nothing), never a
# new file beside an old one. name: (format, an older pair is there, the
# renames into the folder that succeed before the one refused).
PAIRS = {
    "first rename refused": ("csv", True, 0),
    "second rename refused": ("csv", True, 1),
    "second rename refused, no older pair": ("csv", False, 1),
    "tidy, second rename refused": ("tidy", True, 1),
    "no rename refused": ("csv", True, 2),
}


@pytest.mark.parametrize("case", PAIRS)
def test_a_pair_of_outputs_is_replaced_whole_or_not_at_all(case, tmp_path):
    if not SHIM or not os.path.exists(SHIM):
        pytest.fail(f"the shim {SHIM!r} is not built (target fault_shim)")
    to, older, succeed = PAIRS[case]
    root = _fixture(tmp_path)
    names = ["optical_1.O30.bin", "optical_1.O30.csv"] if to == "csv" else ["optical_1.O30.tidy.csv",
                                                                             "optical_1.O30.tidy.json"]
    argv = [str(BIN / "aerosolconv"), "convert", f"{root}/data/optical_1.O30", "-o", f"{root}/new", "--to", to]
    code, out, err = _run(argv, root, _environment(), None)
    assert code == 0, err
    new = _digest(root / "new")
    if older:
        for name in names:
            (root / "out" / name).write_bytes(b"older " + name.encode() + b"\n")
    before = _digest(root / "out")
    shim = {"FAULT_CALL": "rename", "FAULT_PATH": "*/out/*", "FAULT_ERRNO": "EXDEV", "FAULT_AFTER": str(succeed),
            "FAULT_TIMES": "1"}
    code, out, err = _run(argv[:4] + [f"{root}/out", "--to", to, "--force"], root, _environment(shim), None)
    if succeed >= len(names):
        assert code == 0, err
        assert _digest(root / "out") == new  # and no second name of an older output is left
        return
    assert code == 1, f"{code} {out} {err}"
    assert _digest(root / "out") == before  # every file as it was, nothing beside them
    line = next(line for line in err.splitlines() if line.startswith("failed: "))
    assert "Invalid cross-device link" in line, line
    order = sorted(names) if to == "csv" else names[::-1]  # the main output is renamed last
    assert f"{root}/out/{order[succeed]}" in line, line
    assert ("the outputs are as they were before" if older else "nothing was written") in line, line


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))
