"""Size distributions (dN/dlogDp) of SMPS chains: the data frames hold exactly
what the C++ inversion gives for the export's samples of the same chain; a
sample that cannot be inverted is NaN with a warning naming it; the options
reach the inversion or are refused."""

import pathlib
import struct
import warnings

import numpy as np
import pandas as pd
import pytest

import aerosolconv as ac
from aerosolconv import _core
from conftest import EXAMPLES, datagen

# ".S82" version 268: the first sample's record after the file header, and
# where its fields lie in the record.
S82_FIRST_RECORD = 62 + 792
S82_FIELDS = {"scan up time": (20, "<H"), "sheath flow": (40, "<d"), "aerosol flow": (48, "<d"),
              "upper size": (88, "<d"), "lower size": (96, "<d")}


def patched_s82(tmp_path, samples, **values):
    """scan.S82 with fields of the samples numbered `samples` (from 0) set to
    `values`."""
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    record = S82_FIRST_RECORD
    for sample in range(max(samples) + 1):
        if sample in samples:
            for name, value in values.items():
                offset, fmt = S82_FIELDS[name.replace("_", " ")]
                struct.pack_into(fmt, data, record + offset, value)
        record += struct.unpack_from("<I", data, record)[0]
    path = tmp_path / "scan.S82"
    path.write_bytes(bytes(data))
    return path


@pytest.fixture(scope="module")
def chains(tmp_path_factory):
    folder = tmp_path_factory.mktemp("chains")
    made = {
        "S80 example": EXAMPLES / "scan_3.S80",
        "S82 example": EXAMPLES / "scan.S82",
        "S80 v263 chain": datagen("s80-chain", folder, "s80v263", 263, 3, 2, 4)[-1],
        "S80 v266 chain": datagen("s80-chain", folder, "s80v266", 266, 3, 2, 4)[0],
    }
    different = folder / "different"
    different.mkdir()
    # The first sample scans for longer: its bins have other diameters.
    made["S82 different scans"] = patched_s82(different, [0], scan_up_time=60)
    return made


def core_samples(path, max_charges):
    """The inversion over the export's samples, sample by sample."""
    return _core.invert_chain_samples(str(path).encode(), pathlib.Path(path).suffix == ".S82", max_charges)


@pytest.mark.parametrize("max_charges", [6, 1], ids=["corrected", "single charge"])
@pytest.mark.parametrize("case", ["S80 example", "S82 example", "S80 v263 chain", "S80 v266 chain",
                                  "S82 different scans"])
def test_frames_hold_the_inversion_of_every_sample(case, max_charges, chains):
    m = ac.open(chains[case])
    expected = core_samples(chains[case], max_charges)
    assert len(expected) == len(m.samples)

    long = m.size_distribution_long(max_charges=max_charges)
    columns = ["Diameter (nm)", "Lower (nm)", "Upper (nm)", "dN/dlogDp (cm-3)"]
    for name, key in zip(columns, ["diameters", "lower", "upper", "values"]):
        np.testing.assert_array_equal(long[name].to_numpy(), np.concatenate([s[key] for s in expected]))
    assert long["Sample #"].tolist() == [i + 1 for i, s in enumerate(expected) for _ in s["values"]]
    assert (long["time"].to_numpy() == m.samples.index.to_numpy()[long["Sample #"] - 1]).all()

    stats = m.size_distribution_stats(max_charges=max_charges)
    assert stats.index.equals(m.samples.index)
    for name, key in [("Total (cm-3)", "total"), ("GMD (nm)", "gmd"), ("GSD", "gsd")]:
        np.testing.assert_array_equal(stats[name].to_numpy(), [s[key] for s in expected])
    assert np.isfinite(stats.to_numpy()).all()

    if case == "S82 different scans":
        for wide in (m.size_distribution, m.size_distribution_bounds):
            with pytest.raises(ac.DiameterMismatchError, match="size_distribution_long"):
                wide()
        return
    wide = m.size_distribution(max_charges=max_charges)
    assert wide.index.equals(m.samples.index)
    assert wide.columns.name == "Diameter (nm)" and wide.columns.dtype == np.float64
    np.testing.assert_array_equal(wide.columns.to_numpy(), expected[0]["diameters"])
    np.testing.assert_array_equal(wide.to_numpy(), np.stack([s["values"] for s in expected]))
    bounds = m.size_distribution_bounds()
    assert bounds.index.equals(wide.columns)
    np.testing.assert_array_equal(bounds["Lower (nm)"].to_numpy(), expected[0]["lower"])
    np.testing.assert_array_equal(bounds["Upper (nm)"].to_numpy(), expected[0]["upper"])
    # The bins lie on the scan's own diameters, between the lower and upper size.
    first = expected[0]["first_bin"]
    np.testing.assert_array_equal(wide.columns, m.diameters[first:first + wide.shape[1]])
    assert m.samples["Lower Size(nm)"].iloc[0] <= bounds["Lower (nm)"].iloc[0]
    assert bounds["Upper (nm)"].iloc[-1] <= m.samples["Upper Size(nm)"].iloc[0]


def test_the_multiple_charge_correction_lowers_the_large_sizes(chains):
    m = ac.open(chains["S82 example"])
    corrected, single = m.size_distribution(), m.size_distribution(max_charges=1)
    # The largest bin has no larger sizes whose multiply charged particles
    # could be taken off; below it the correction only ever subtracts.
    assert (corrected.iloc[:, -1] == single.iloc[:, -1]).all()
    assert (corrected <= single).all().all()
    assert (corrected < single).to_numpy().mean() > 0.5


def test_counter_efficiency_divides_the_counts(chains):
    m = ac.open(chains["S82 example"])
    full = m.size_distribution()
    half = m.size_distribution(efficiency=[(1.0, 0.5), (1000.0, 0.5)])
    np.testing.assert_allclose(half.to_numpy(), 2 * full.to_numpy(), rtol=1e-12)
    # A curve rising from 0 at 5 nm to 1 at 20 nm leaves the large sizes alone.
    rising = m.size_distribution(efficiency=np.array([(5.0, 0.0), (20.0, 1.0)]))
    large = full.columns > 20
    np.testing.assert_array_equal(rising.loc[:, large].iloc[:, -3:], full.loc[:, large].iloc[:, -3:])
    assert (rising.loc[:, ~large] > full.loc[:, ~large]).to_numpy().mean() > 0.5


@pytest.mark.parametrize(
    "options, error",
    [
        ({"max_charges": 0}, ValueError),
        ({"max_charges": 21}, ValueError),
        ({"max_charges": 2.5}, TypeError),
        ({"efficiency": [(20.0, 0.5), (10.0, 0.9)]}, ValueError),
        ({"efficiency": [(10.0, 1.5)]}, ValueError),
        ({"efficiency": [10.0, 0.5]}, ValueError),
        ({"efficiency": []}, ValueError),
    ],
    ids=["no charge", "21 charges", "fractional charges", "falling diameters", "efficiency above 1",
         "not pairs", "empty curve"],
)
def test_bad_options_are_refused(options, error):
    m = ac.open(EXAMPLES / "scan.S82")
    with pytest.raises(error):
        m.size_distribution(**options)


def cut_s80_record(tmp_path):
    datagen("smps-damaged", tmp_path)
    return tmp_path / "cut_record.S80", None, "the sample's record could not be read"


def s82_field(text, **values):
    def make(tmp_path):
        return patched_s82(tmp_path, [1], **values), 2, text
    return make


@pytest.mark.parametrize(
    "make",
    [
        s82_field("the sheath and aerosol flows must be positive", sheath_flow=0.0),
        s82_field("the aerosol flow below the sheath flow", aerosol_flow=1e-3),
        s82_field("the lower size must be positive and below the upper size", lower_size=600.0),
        cut_s80_record,
    ],
    ids=["zero sheath flow", "aerosol flow above sheath flow", "lower size above upper size",
         "unreadable record"],
)
def test_samples_that_cannot_be_inverted_are_nan_with_a_warning(make, tmp_path, capfd):
    path, sample, text = make(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the reader's own warnings
        m = ac.open(path)
    if sample is None:
        sample = int(m.samples.loc[~m.samples["Readable"], "Sample #"].iloc[0])
    with warnings.catch_warnings(record=True) as seen:
        wide = m.size_distribution()
        stats = m.size_distribution_stats()
        long = m.size_distribution_long()
    assert len(seen) == 3, [str(w.message) for w in seen]
    for w in seen:
        assert str(w.message).startswith(f"sample {sample}: ") and text in str(w.message)
        assert w.category is ac.DataFileWarning and w.filename == __file__
    bad = m.samples["Sample #"].to_numpy() == sample
    assert wide[bad].isna().all().all() and stats[bad].isna().all().all()
    assert np.isfinite(wide[~bad].to_numpy()).all() and np.isfinite(stats[~bad].to_numpy()).all()
    assert long.loc[long["Sample #"] == sample, "dN/dlogDp (cm-3)"].isna().all()
    assert long.loc[long["Sample #"] != sample, "dN/dlogDp (cm-3)"].notna().all()
    assert capfd.readouterr() == ("", "")


def flows_zero_everywhere(tmp_path):
    path = patched_s82(tmp_path, [0, 1, 2], sheath_flow=0.0)
    return path, "samples 1-3: the sheath and aerosol flows must be positive, the aerosol flow below the sheath flow"


def s82_chain_without_diameters(tmp_path):
    # datagen's ".S82" samples record phase durations of no bins: the export
    # gives them no diameters.
    path = datagen("s82-chain", tmp_path, "chain", 266, 2, 3)[0]
    return path, "samples 1-5: no bin diameter lies between the lower and upper size"


@pytest.mark.parametrize("make", [flows_zero_everywhere, s82_chain_without_diameters],
                         ids=["zero sheath flows", "no diameters"])
def test_one_warning_names_every_sample_with_the_problem(make, tmp_path):
    path, text = make(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the reader's own warnings
        m = ac.open(path)
    with warnings.catch_warnings(record=True) as seen:
        wide = m.size_distribution()
    assert [str(w.message) for w in seen] == [text]
    assert len(wide) == len(m.samples) and wide.isna().all().all()


@pytest.mark.parametrize("method", ["size_distribution", "size_distribution_long", "size_distribution_bounds",
                                    "size_distribution_stats"])
@pytest.mark.parametrize("name", ["optical_1.O30", "scan.N10"])
def test_only_smps_files_have_size_distributions(method, name):
    m = ac.open(EXAMPLES / name)
    assert not hasattr(m, method) and method not in dir(m)
    with pytest.raises(AttributeError, match="SMPS"):
        getattr(m, method)()


def test_times_aware_of_a_zone_index_the_distribution(chains):
    m = ac.open(chains["S82 example"], tz="UTC")
    assert m.size_distribution().index.equals(m.samples.index)
    assert isinstance(m.size_distribution_long()["time"].dtype, pd.DatetimeTZDtype)


def test_a_long_chain_is_inverted_piece_by_piece_as_a_whole(tmp_path):
    # 300 samples in two files: more than the module inverts at once. Sample
    # 260 (the 110th of the second file) gets no sheath flow.
    files = datagen("s80-chain", tmp_path, "long", 266, 150, 150)
    data = bytearray(files[1].read_bytes())
    record = 62 + 632
    for _ in range(109):
        record += struct.unpack_from("<I", data, record)[0]
    struct.pack_into("<d", data, record + 32, 0.0)  # sheath flow, ".S80" version 266
    files[1].write_bytes(bytes(data))
    m = ac.open(files[0])
    with warnings.catch_warnings(record=True) as seen:
        wide = m.size_distribution()
    assert [str(w.message) for w in seen] == [
        "sample 260: the sheath and aerosol flows must be positive, the aerosol flow below the sheath flow"]
    expected = core_samples(files[0], 6)
    assert len(wide) == len(expected) == 300
    bad = np.arange(300) == 259
    assert wide[bad].isna().all().all() and np.isfinite(wide[~bad].to_numpy()).all()
    np.testing.assert_array_equal(wide.to_numpy()[~bad], np.stack([s["values"] for s in expected if s is not expected[259]]))
