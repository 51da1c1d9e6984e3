"""A measurement as a CF-1.8 netCDF file (through xarray and netCDF4): the
samples (records) along `time`, the size bins along `bin` (SMPS raw data) or
`channel` (.O30, .N10), the bin diameters as coordinates with CF standard
names and bounds, the per-sample values as variables and the header values
as global attributes. SMPS files also hold the size distribution dN/dlogDp
along `size_bin`."""

import os
import re
import warnings

import numpy as np
import pandas as pd
import xarray as xr

from . import __version__, _core

_TIME_UNITS = "seconds since 1970-01-01 00:00:00"
_COUNT_FILL = np.uint32(0xFFFFFFFF)


def _name(label):
    """A netCDF variable name for a label: lower case, words joined by "_"."""
    name = re.sub(r"[^0-9a-zA-Z]+", "_", label.replace("#", "number")).strip("_").lower()
    return name if name and not name[0].isdigit() else "v_" + name


def _column_table(kind):
    """{label: column} of the per-sample (per-record) columns of `kind`, from
    the C++ column table: name, unit, description."""
    table = {"S80": "smps", "S82": "smps", "O30": "o30", "N10": "n10"}[kind]
    return {c["label"]: c for c in _core.columns(table)}


def _attribute(value):
    if isinstance(value, (bool, np.bool_)):
        return np.int8(value)
    if isinstance(value, (int, float, str, np.integer, np.floating)):
        return value
    return str(value)


def _times(m):
    """The samples' instants (UTC) and what they are."""
    source = "given" if m.time_zone_given else "the zone of the converting computer (TZ)"
    note = (f"UTC; the recording PC's local wall-clock times read in the time zone {m.time_zone} ({source}), "
            "named by the attribute recording_time_zone")
    return m._utc.view("datetime64[ns]"), note


def _sample_variables(m, dims):
    """The per-sample (per-record) values as variables along `time`."""
    variables = {}
    table = _column_table(m.kind)
    for label in m.samples.columns:
        if not isinstance(label, str):  # the channels, held by counts
            continue
        column = m.samples[label]
        described = table[label]
        unit = described["unit"]
        if column.dtype == object:
            values = column.fillna("").astype(str).to_numpy()
        elif isinstance(column.dtype, pd.BooleanDtype) or column.dtype == bool:
            values = column.astype("float64").to_numpy() if column.hasnans else column.to_numpy()
        elif isinstance(column.dtype, pd.api.extensions.ExtensionDtype):
            values = column.astype("float64").to_numpy()
        else:
            values = column.to_numpy()
        attrs = {"long_name": label, "comment": described["description"]}
        if unit:
            attrs["units"] = unit
        variables[described["name"]] = xr.Variable(dims, values, attrs)
    return variables


def _log_bounds(diameters):
    """Bounds of bins given by their diameters along the last axis (the C++
    core's, as the size distributions have them); NaN where a diameter is
    missing, and for a lone bin."""
    return _core.log_bin_bounds(np.asarray(diameters, dtype=float))


def _smps(m):
    counts = m.counts()
    n = len(m.samples)
    sample = counts["Sample #"].to_numpy() - 1
    bins = counts["Bin"].to_numpy()
    width = int(bins.max()) + 1 if len(bins) else 0
    raw = np.full((n, width), np.nan)
    raw[sample, bins] = counts["Counts"].to_numpy()
    diameter = np.full((n, width), np.nan)
    diameter[sample, bins] = counts["Diameter (nm)"].to_numpy()
    readable = m.samples["Readable"].to_numpy()
    rows = diameter[readable]
    shared = len(rows) > 0 and all(np.array_equal(r, rows[0], equal_nan=True) for r in rows[1:])
    diameter_dims = ("bin",) if shared else ("time", "bin")
    if shared:
        diameter = rows[0]
    coords = {
        "bin_time": xr.Variable(
            "bin",
            (np.arange(width) + 1) / 10.0,
            {"long_name": "time into the scan at which the bin's diameter is classified", "units": "s"},
        ),
        "diameter": xr.Variable(
            diameter_dims,
            diameter,
            {
                "standard_name": "electrical_mobility_particle_diameter",
                "long_name": "diameter of a singly charged particle classified in the bin",
                "units": "nm",
                "bounds": "diameter_bnds",
            },
        ),
    }
    data = {
        "diameter_bnds": xr.Variable(diameter_dims + ("nv",), _log_bounds(diameter), {"units": "nm"}),
        "counts": xr.Variable(
            ("time", "bin"),
            raw,
            {
                "long_name": "raw counts of the particle counter in the time bin of the scan",
                "units": "1",
                "coordinates": "diameter bin_time",
            },
            encoding={"dtype": "uint32", "_FillValue": _COUNT_FILL},
        ),
    }
    if m.kind == "S82":
        dead = np.full((n, width), np.nan)
        dead[sample, bins] = counts["Dead Time"].to_numpy()
        data["dead_time"] = xr.Variable(
            ("time", "bin"), dead, {"long_name": "dead time of the particle counter in the time bin"}
        )
    return coords, data


def _size_distribution(m, inversion):
    """SMPS: dN/dlogDp of every sample on its size bins (those of the scan
    between its lower and upper size), in m-3, along `time` and `size_bin`,
    and its standard uncertainty; the bins' midpoint diameters a 1-D
    coordinate when every sample shares them, else 2-D (time, size_bin).
    `inversion`: the options of size_distribution_long()."""
    long = m.size_distribution_long(**inversion)
    n = len(m.samples)
    sample = long["Sample #"].to_numpy() - 1
    position = np.arange(len(long)) - np.searchsorted(sample, sample)  # the bin's place within its sample
    width = int(position.max()) + 1 if len(position) else 0

    def table(column, scale=1.0):
        values = np.full((n, width), np.nan)
        values[sample, position] = long[column].to_numpy() * scale
        return values

    diameter, lower, upper = table("Diameter (nm)"), table("Lower (nm)"), table("Upper (nm)")
    has_bins = np.isin(np.arange(n), sample)
    rows = diameter[has_bins]
    shared = len(rows) > 0 and all(np.array_equal(r, rows[0], equal_nan=True) for r in rows[1:])
    dims = ("size_bin",) if shared else ("time", "size_bin")
    bounds = np.stack([lower, upper], axis=-1)
    if shared:
        diameter, bounds = rows[0], bounds[has_bins][0]
    coords = {
        "size_bin_diameter": xr.Variable(
            dims,
            diameter,
            {
                "standard_name": "electrical_mobility_particle_diameter",
                "long_name": "midpoint diameter of the size bin of the number size distribution",
                "units": "nm",
                "bounds": "size_bin_diameter_bnds",
            },
        )
    }
    data = {
        "size_bin_diameter_bnds": xr.Variable(dims + ("nv",), bounds, {"units": "nm"}),
        # dN/dlogDp in cm-3 times 1e6: m-3.
        "number_size_distribution": xr.Variable(
            ("time", "size_bin"),
            table("dN/dlogDp (cm-3)", 1e6),
            {
                "standard_name": "log10_size_interval_based_number_size_distribution_of_aerosol_particles_in_air",
                "long_name": "particle number size distribution dN/dlogDp, inverted with the multiple-charge correction"
                + _corrections(inversion),
                "units": "m-3",
                "coordinates": "size_bin_diameter",
                "ancillary_variables": "number_size_distribution_standard_uncertainty",
            },
        ),
        "number_size_distribution_standard_uncertainty": xr.Variable(
            ("time", "size_bin"),
            table("u(dN/dlogDp) (cm-3)", 1e6),
            {
                "standard_name": "log10_size_interval_based_number_size_distribution_of_aerosol_particles_in_air "
                "standard_error",
                "long_name": "standard uncertainty of dN/dlogDp from counting statistics",
                "units": "m-3",
                "coordinates": "size_bin_diameter",
            },
        ),
    }
    return coords, data


def _corrections(inversion):
    """What the inversion corrected besides the multiple charges, as words."""
    words = []
    tube = inversion.get("tube_length_m", 0.0)
    if tube == "file":
        words.append("diffusion losses in the sampling line of the length the file records")
    elif tube:
        words.append(f"diffusion losses in a sampling line of {tube:g} m")
    if inversion.get("equivalent_length_m", 0.0):
        words.append(f"diffusion losses inside the instrument (equivalent length {inversion['equivalent_length_m']:g} m)")
    if inversion.get("transfer", "triangle") == "diffusing":
        words.append("the diffusing transfer function")
    if inversion.get("method", "sequential") == "regularized":
        words.append("by non-negative Tikhonov regularisation of the whole kernel")
    return "".join(", " + w for w in words)


def _channels(m):
    values = m.distribution().to_numpy()
    width = values.shape[1]
    if m.kind == "O30":
        cuts = np.asarray(m.cut_points, dtype=float)
        lower = cuts[:width]
        upper = np.append(cuts[1:width + 1], [np.nan] * max(0, width + 1 - len(cuts)))[:width]
        with np.errstate(invalid="ignore"):
            middle = np.where(np.isnan(upper), lower, np.sqrt(lower * upper))
        coords = {
            "diameter": xr.Variable(
                "channel",
                middle,
                {
                    "standard_name": "optical_particle_diameter",
                    "long_name": "geometric middle of the channel's cut points",
                    "units": "um",
                    "bounds": "diameter_bnds",
                },
            )
        }
        data = {
            "diameter_bnds": xr.Variable(("channel", "nv"), np.stack([lower, upper], axis=1), {"units": "um"}),
            "counts": xr.Variable(
                ("time", "channel"),
                values,
                {"long_name": "counts of the size channel", "units": "1", "coordinates": "diameter"},
            ),
            "paired_table": xr.Variable(
                ("table_entry", "table_column"),
                np.asarray(m.paired_table, dtype=np.float32),
                {"long_name": "the instrument's paired table"},
            ),
        }
    else:
        coords = {
            "diameter": xr.Variable(
                "channel",
                np.asarray(m.channel_diameters, dtype=float),
                {
                    "standard_name": "electrical_mobility_particle_diameter",
                    "long_name": "nominal diameter of the size channel",
                    "units": "nm",
                },
            )
        }
        data = {
            "concentration": xr.Variable(
                ("time", "channel"),
                values,
                {
                    "long_name": "number concentration of the particles of the size channel",
                    "units": "cm-3",
                    "coordinates": "diameter",
                },
            )
        }
    return coords, data


def dataset(m, inversion=None):
    """The measurement as an xarray Dataset laid out by the CF-1.8
    conventions. `inversion`: the options of the size distribution (the
    keywords of size_distribution(); default: none)."""
    # Values of damaged records (diameters of 1e300) overflow to infinity in
    # the bounds and casts, as they should; numpy need not tell of it.
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        return _dataset(m, dict(inversion or {}))


def _dataset(m, inversion):
    times, time_note = _times(m)
    if m.kind in ("S80", "S82"):
        coords, data = _smps(m)
        more_coords, more_data = _size_distribution(m, inversion)
        coords.update(more_coords)
        data.update(more_data)
        size_dim = "bin"
    else:
        coords, data = _channels(m)
        size_dim = "channel"
    coords["time"] = xr.Variable(
        "time",
        times,
        {
            "standard_name": "time",
            "long_name": "start time of the sample",
            "comment": time_note,
            "recording_time_zone": m.time_zone,
            "recording_time_zone_source": "given" if m.time_zone_given else "process",
        },
    )
    width = coords["diameter"].shape[-1]
    coords[size_dim] = xr.Variable(
        size_dim, np.arange(1, width + 1, dtype=np.int32), {"long_name": f"number of the size {size_dim} (from 1)"}
    )
    data.update(_sample_variables(m, ("time",)))
    offsets = m.recorded_utc_offsets
    if offsets.notna().any():
        data["recorded_utc_offset"] = xr.Variable(
            "time",
            offsets.dt.total_seconds().to_numpy(),
            {
                "long_name": "offset of the recording PC's clock from UTC that the record tells (its date and time "
                "fields minus its start time)",
                "units": "s",
            },
        )
    attrs = {
        "Conventions": "CF-1.8",
        "title": f"{m.kind} measurement {m.files[0] if m.files else m.path}",
        "source": f"aerosolconv {__version__}, converted from .{m.kind} data files (format version {m.version})",
        "data_file_kind": m.kind,
        "data_file_version": np.int32(m.version),
        "data_files": "\n".join(m.files),
    }
    for label, value in m.header.items():
        if value is not None:
            attrs[_name(label)] = _attribute(value)
    ds = xr.Dataset(data, coords=coords, attrs=attrs)
    ds["time"].encoding.update({"units": _TIME_UNITS, "calendar": "standard", "dtype": "float64"})
    return ds


def write(m, path, inversion=None):
    """Writes the measurement to the netCDF file `path`; `inversion` as for
    dataset()."""
    ds = dataset(m, inversion)
    encoding = {
        name: {"_FillValue": None}
        for name in ("diameter", "bin_time", "time", "bin", "channel", "size_bin_diameter")
        if name in ds
    }
    if "counts" in ds and m.kind in ("S80", "S82"):
        encoding["counts"] = {"dtype": "uint32", "_FillValue": _COUNT_FILL}
    # The file is made in memory and then written with one write: a write
    # that fails (a full disk, a file size limit) is an OSError naming the
    # file, and the HDF5 library keeps no half-written file open, which it
    # would close, and crash on, when the interpreter exits.
    import netCDF4

    nc = netCDF4.Dataset(os.fsdecode(path), "w", format="NETCDF4", memory=1 << 20)
    try:
        with warnings.catch_warnings():
            # Times of records that could not be read (NaT) are cast to the
            # fill value; numpy tells of the cast.
            warnings.filterwarnings("ignore", "invalid value encountered in cast", RuntimeWarning)
            ds.dump_to_store(xr.backends.NetCDF4DataStore(nc), encoding=encoding)
    except BaseException:
        nc.close()
        raise
    image = nc.close()
    with open(path, "wb") as file:
        file.write(image[:_hdf5_length(image)])


def _hdf5_length(image):
    """The length of the HDF5 file in `image`, the memory netCDF4 made it
    in, which is larger (it grows in whole steps): the end-of-file address
    its superblock records (after the base address). The whole image where
    the superblock does not tell it."""
    signature = b"\x89HDF\r\n\x1a\n"
    data = bytes(image[:64])
    if data[:8] != signature or len(data) < 16:
        return len(image)
    version = data[8]
    if version in (0, 1):
        size = data[13]
        base = 24 if version == 0 else 28
    elif version in (2, 3):
        size = data[9]
        base = 12
    else:
        return len(image)
    if size not in (2, 4, 8) or base + 3 * size > len(data):
        return len(image)
    start = int.from_bytes(data[base:base + size], "little")
    end = start + int.from_bytes(data[base + 2 * size:base + 3 * size], "little")
    return end if 0 < end <= len(image) else len(image)
