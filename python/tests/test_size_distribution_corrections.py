"""The corrections of the size distribution (diffusion losses, the diffusing
transfer function) and its counting uncertainty, from the package and the
command: off by default, the options reach the inversion or are refused,
every frame of one set of options tells the same numbers."""

import warnings

import numpy as np
import pytest

import aerosolconv as ac
from conftest import EXAMPLES
from test_command import run

CORRECTED = {"tube_length_m": 1.5, "equivalent_length_m": 5.0, "transfer": "diffusing"}


@pytest.fixture(scope="module")
def s82():
    return ac.open(EXAMPLES / "scan.S82")


def test_the_defaults_are_the_uncorrected_inversion(s82):
    plain = s82.size_distribution()
    explicit = s82.size_distribution(6, None, 0.0, 0.0, "triangle", "sequential")
    np.testing.assert_array_equal(plain.to_numpy(), explicit.to_numpy())
    stats = s82.size_distribution_stats()
    assert list(stats.columns) == ["Total (cm-3)", "GMD (nm)", "GSD", "u(Total) (cm-3)", "u(GMD) (nm)", "u(GSD)"]


def test_losses_raise_the_small_sizes_most(s82):
    plain = s82.size_distribution().to_numpy()
    corrected = s82.size_distribution(**CORRECTED).to_numpy()
    diameters = s82.size_distribution().columns.to_numpy()
    mask = (plain > 0) & np.isfinite(plain)
    ratio = np.where(mask, corrected / np.where(mask, plain, 1.0), np.nan)
    small, large = np.nanmedian(ratio[:, diameters < 20]), np.nanmedian(ratio[:, diameters > 200])
    assert small > 1.3 and abs(large - 1.0) < 0.1 and small > large
    stats = s82.size_distribution_stats(**CORRECTED)
    assert (stats["Total (cm-3)"] > s82.size_distribution_stats()["Total (cm-3)"]).all()


def test_the_tube_length_of_the_file(s82):
    recorded = s82.samples["Tube Length"].iloc[0]
    assert recorded > 0
    np.testing.assert_array_equal(s82.size_distribution(tube_length_m="file").to_numpy(),
                                  s82.size_distribution(tube_length_m=float(recorded)).to_numpy())
    # An ".S80" file records none: no line losses, and a warning saying so.
    m = ac.open(EXAMPLES / "scan_3.S80")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        from_file = m.size_distribution(tube_length_m="file")
    assert any("records no tube length" in str(w.message) for w in caught)
    np.testing.assert_array_equal(from_file.to_numpy(), m.size_distribution().to_numpy())


def test_uncertainty_frames_agree(s82):
    values = s82.size_distribution(**CORRECTED)
    u = s82.size_distribution_uncertainty(**CORRECTED)
    assert u.index.equals(values.index) and u.columns.equals(values.columns)
    assert (u.to_numpy() >= 0).all() and np.isfinite(u.to_numpy()).all()
    # Where particles were counted there is counting noise.
    assert (u.to_numpy()[values.to_numpy() > 0] > 0).all()
    long = s82.size_distribution_long(**CORRECTED)
    np.testing.assert_array_equal(long["u(dN/dlogDp) (cm-3)"].to_numpy(), u.to_numpy().ravel())
    stats = s82.size_distribution_stats(**CORRECTED)
    bins = s82.size_distribution_bounds()
    width = np.log10(bins["Upper (nm)"] / bins["Lower (nm)"]).to_numpy()
    np.testing.assert_allclose(stats["u(Total) (cm-3)"], np.sqrt(((u.to_numpy() * width) ** 2).sum(axis=1)),
                               rtol=1e-9)
    assert (stats["u(GMD) (nm)"] > 0).all() and (stats["u(GSD)"] > 0).all()


def test_regularized_agrees_with_sequential_on_the_totals(s82):
    seq = s82.size_distribution_stats(**CORRECTED)
    reg = s82.size_distribution_stats(method="regularized", **CORRECTED)
    np.testing.assert_allclose(reg["Total (cm-3)"], seq["Total (cm-3)"], rtol=0.03)
    np.testing.assert_allclose(reg["GMD (nm)"], seq["GMD (nm)"], rtol=0.03)
    wide = s82.size_distribution(method="regularized", **CORRECTED)
    assert wide.columns.equals(s82.size_distribution().columns) and (wide.to_numpy() >= 0).all()


@pytest.mark.parametrize("options, error", [
    ({"tube_length_m": -1.0}, ValueError),
    ({"tube_length_m": "header"}, ValueError),
    ({"tube_length_m": True}, TypeError),
    ({"equivalent_length_m": float("nan")}, ValueError),
    ({"equivalent_length_m": "5"}, TypeError),
    ({"transfer": "gaussian"}, ValueError),
    ({"method": "guess"}, ValueError),
])
def test_bad_options_are_refused(s82, options, error):
    for method in (s82.size_distribution, s82.size_distribution_long, s82.size_distribution_stats,
                   s82.size_distribution_uncertainty):
        with pytest.raises(error):
            method(**options)


def test_command_writes_the_corrected_distribution_and_its_uncertainty(tmp_path):
    import xarray as xr

    status, _, err = run("convert", EXAMPLES / "scan.S82", "--to", "netcdf", "-o", tmp_path, "--tube-length", "file",
                         "--equivalent-length", "5", "--transfer", "diffusing", "--method", "regularized")
    assert status == 0, err
    options = {"tube_length_m": "file", "equivalent_length_m": 5.0, "transfer": "diffusing", "method": "regularized"}
    long = ac.open(EXAMPLES / "scan.S82").size_distribution_long(**options)
    with xr.open_dataset(tmp_path / "scan.S82.nc") as ds:
        nsd = ds["number_size_distribution"].load()
        u = ds[nsd.attrs["ancillary_variables"]].load()
    assert "diffusing transfer function" in nsd.attrs["long_name"]
    assert u.attrs["units"] == "m-3"
    # Computed values, stored in 32 bits.
    np.testing.assert_array_equal(nsd.values.ravel(), (long["dN/dlogDp (cm-3)"].to_numpy() * 1e6).astype(np.float32))
    np.testing.assert_array_equal(u.values.ravel(), (long["u(dN/dlogDp) (cm-3)"].to_numpy() * 1e6).astype(np.float32))
    for bad in (["--tube-length", "-1"], ["--equivalent-length", "x"], ["--transfer", "gaussian"]):
        assert run("convert", EXAMPLES / "scan.S82", "--to", "netcdf", "-o", tmp_path / "bad", *bad)[0] == 2
    assert run("plot", EXAMPLES / "scan.S82", "-o", tmp_path / "plot.png", "--distribution", "--tube-length", "file",
               "--method", "regularized")[0] == 0
    assert run("plot", EXAMPLES / "scan.S82", "-o", tmp_path / "bad.png", "--distribution", "--method", "fast")[0] == 2
