"""Hostile bytes through the package (property tests with Hypothesis): data
files of the readers' fuzz corpora, mutated, and plain random bytes, go
through `ac.open`, every frame and method of the measurement, its xarray
data set and the netCDF and tidy writers. Only the package's own exceptions and warnings may come
out, nothing may crash, and the data file keeps every byte.

The test command runs a few dozen examples per property, the same ones each
time. AEROSOLCONV_HYPOTHESIS=long runs thousands, new ones each run."""

import hashlib
import os
import subprocess
import warnings

import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import HealthCheck, given, settings, strategies as st  # noqa: E402

import aerosolconv as ac  # noqa: E402
import netCDF4  # noqa: E402,F401  (imported here: its import warns of numpy's build, which is not the package's)
from aerosolconv import netcdf, tidy  # noqa: E402
from conftest import SOURCE, program  # noqa: E402

settings.register_profile(
    "short", max_examples=25, derandomize=True, deadline=None, database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture, HealthCheck.data_too_large],
)
settings.register_profile(
    "long", max_examples=3000, deadline=None, database=None,
    suppress_health_check=[HealthCheck.too_slow, HealthCheck.function_scoped_fixture, HealthCheck.data_too_large],
)
settings.load_profile(os.environ.get("AEROSOLCONV_HYPOTHESIS", "short"))

CORPORA = {"ropc_fuzz": ".O30", "smps_fuzz": ".S80", "smps2_fuzz": ".S82", "dvm_fuzz": ".N10"}


@pytest.fixture(scope="module")
def seeds(tmp_path_factory):
    """The first file of each chain the corpora make, by extension."""
    found = {}
    for target, ext in CORPORA.items():
        folder = tmp_path_factory.mktemp(target)
        listed = subprocess.run([program("corpus_chains"), folder, ext, SOURCE / "fuzz" / "corpus" / target],
                                check=True, capture_output=True, text=True)
        paths = [p for p in listed.stdout.split("\n") if p]
        found[ext] = sorted({open(p, "rb").read() for p in paths if os.path.getsize(p) > 0}, key=len)[:40]
    return found


def _mutated(data, seed):
    """`seed` changed by the edits `data` draws: bytes overwritten, runs
    removed or repeated, the file cut short."""
    b = bytearray(seed)
    for _ in range(data.draw(st.integers(0, 8))):
        if not b:
            break
        at = data.draw(st.integers(0, len(b) - 1))
        edit = data.draw(st.sampled_from(["byte", "word", "remove", "repeat", "cut"]))
        if edit == "byte":
            b[at] = data.draw(st.integers(0, 255))
        elif edit == "word":
            word = data.draw(st.sampled_from([0, 1, 0x7F, 0x80, 0xFF, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF]))
            b[at:at + 4] = word.to_bytes(4, "little")
        elif edit == "remove":
            del b[at:at + data.draw(st.integers(1, 64))]
        elif edit == "repeat":
            b[at:at] = b[at:at + data.draw(st.integers(1, 256))]
        else:
            del b[at:]
    return bytes(b)


def _exercise(path, out):
    """Everything the package does with a data file; returns the warnings'
    classes. Raises only what the package raises itself."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            m = ac.open(path)
        except ac.AerosolconvError:
            return {w.category for w in caught}
        repr(m)
        str(m.samples)
        m.problems
        wide = [m.distribution]
        if m.kind in ("S80", "S82"):
            m.counts()
            m.size_distribution_long()
            m.size_distribution_stats()
            m.size_distribution_long(max_charges=1, efficiency=[(10.0, 0.5), (100.0, 1.0)])
            wide += [lambda: m.diameters, m.size_distribution, m.size_distribution_bounds]
        for frame in wide:  # SMPS: only when the samples share their bins
            try:
                frame()
            except ac.DiameterMismatchError:
                pass
        netcdf.write(m, out / "m.nc")
        tidy.write(m, out / "m.tidy.csv", out / "m.tidy.json")
    return {w.category for w in caught}


def _check(tmp_path, ext, content):
    path = tmp_path / f"input{ext}"
    path.write_bytes(content)
    before = hashlib.sha256(content).hexdigest()
    out = tmp_path / "out"
    out.mkdir(exist_ok=True)
    categories = _exercise(path, out)
    assert hashlib.sha256(path.read_bytes()).hexdigest() == before, "the data file changed"
    others = {c for c in categories if not issubclass(c, ac.DataFileWarning)}
    assert not others, others


@pytest.mark.parametrize("ext", list(CORPORA.values()))
@given(data=st.data())
def test_mutated_corpus_files(ext, data, seeds, tmp_path):
    seed = seeds[ext][data.draw(st.integers(0, len(seeds[ext]) - 1), label="seed")]
    _check(tmp_path, ext, _mutated(data, seed))


@pytest.mark.parametrize("ext", list(CORPORA.values()))
@given(content=st.binary(max_size=4096))
def test_random_bytes(ext, content, tmp_path):
    _check(tmp_path, ext, content)
