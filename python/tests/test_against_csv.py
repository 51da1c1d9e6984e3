"""The data frames hold the numbers of the converters' CSV: for every shipped
example and for datagen chains of every format version, each line of the CSV
is rebuilt from the data frames in the CSV's number forms and compared."""

import math
import os
import pathlib
import shutil
import struct
import time
import warnings

import numpy as np
import pytest

import aerosolconv as ac
from conftest import EXAMPLES, convert, copy_files, csv_lines, datagen, fixed, real  # noqa: F401


@pytest.fixture(scope="session")
def generated(tmp_path_factory):
    folder = tmp_path_factory.mktemp("generated")
    made = {}
    made["O30 chain"] = datagen("o30-chain", folder, "ops", 4, 3, 2)
    for version in (262, 263, 266):
        made[f"S80 v{version} chain"] = datagen("s80-chain", folder, f"s80v{version}", version, 3, 2, 4)
    for version in (262, 263, 266, 268):
        made[f"S82 v{version} chain"] = datagen("s82-chain", folder, f"s82v{version}", version, 2, 3)
    made["N10 chain"] = datagen("n10-chain", folder, "dvm", 5, 4)
    # Records that cannot be read: cut short at the end of the chain's last
    # file, or (".S80") inside the counts of a sample.
    damaged = folder / "damaged"
    damaged.mkdir()
    datagen("smps-damaged", damaged)
    made["S80 record cut"] = [damaged / "cut_record.S80"]
    for kind, chain in [("O30", made["O30 chain"]), ("N10", made["N10 chain"]), ("S82", made["S82 v268 chain"])]:
        cut = folder / f"cut{kind}"
        cut.mkdir()
        copies = [pathlib.Path(shutil.copy(f, cut)) for f in chain]
        copies[-1].write_bytes(copies[-1].read_bytes()[:-20])
        made[f"{kind} record cut"] = copies
    # Dead times beyond 16 bits from the second sample on (the package keeps
    # them in 16 bits while they fit).
    wide = folder / "wide"
    wide.mkdir()
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    record = 62 + 792
    record += struct.unpack_from("<I", data, record)[0]
    dead_times = record + 1200 + 2 + 4 * 1350 + 2  # after the fixed part and the counts
    assert struct.unpack_from("<H", data, dead_times - 2)[0] == 1350
    struct.pack_into("<3I", data, dead_times + 4 * 10, 65535, 65536, 4000000000)
    (wide / "scan.S82").write_bytes(bytes(data))
    made["S82 wide dead times"] = [wide / "scan.S82"]
    return made


EXAMPLE_CHAINS = {
    "O30 example": ["optical_1.O30", "optical_2.O30"],
    "S80 example": ["scan_1.S80", "scan_2.S80", "scan_3.S80"],
    "S82 example": ["scan.S82"],
    "N10 example": ["scan.N10"],
}
GENERATED = ["O30 chain", "S80 v262 chain", "S80 v263 chain", "S80 v266 chain", "S82 v262 chain",
             "S82 v263 chain", "S82 v266 chain", "S82 v268 chain", "N10 chain", "S80 record cut", "O30 record cut",
             "N10 record cut", "S82 record cut", "S82 wide dead times"]


def chain_files(case, generated):
    if case in EXAMPLE_CHAINS:
        return [EXAMPLES / name for name in EXAMPLE_CHAINS[case]]
    return generated[case]


def read_and_convert(files, copy_files, tmp_path):
    """Opens the copied chain through its last file (any file of a chain
    opens the whole chain), then converts it with the converter."""
    copies = copy_files(files)
    m = ac.open(copies[-1])
    csv = convert(copies[0], tmp_path / "out.csv")
    return m, csv_lines(csv)


def table_row(label, cells, readable=None):
    """A row of the SMPS sample table; a sample that could not be read has
    an empty cell."""
    if readable is not None:
        cells = [c if r else "" for c, r in zip(cells, readable)]
    return label + "," + ",,,".join(cells)


def date_cells(times):
    return ["" if t is None or t != t else t.strftime("%m/%d/%y") for t in times]


def time_cells(times):
    return ["" if t is None or t != t else t.strftime("%H:%M:%S") for t in times]


def check_smps(m, lines):
    # The CSV prints the header under its own labels and every value as
    # recorded, placeholders included.
    h = m.header_raw
    expected_header = [
        f"Sample File,{h['Sample File']}",
        f"Classifier Model,{h['Classifier Model']}",
        f"DMA Model,{h['DMA Model']}",
        f"DMA Inner Radius(cm),{real(h['DMA Inner Radius(cm)'])}",
        f"DMA Outer Radius(cm),{real(h['DMA Outer Radius(cm)'])}",
        f"DMA Characteristic Length(cm),{real(h['DMA Characteristic Length(cm)'])}",
        f"CPC Model,{h['CPC Model']}",
        f"Reference Gas Viscosity (Pa*s),{real(h['Reference Gas Viscosity (Pa*s)'])}",
        f"Reference Mean Free Path (m),{real(h['Reference Mean Free Path (m)'])}",
        f"Reference Gas Temperature (K),{real(h['Reference Gas Temperature (K)'])}",
        f"Reference Gas Pressure (kPa),{real(h['Reference Gas Pressure (kPa)'])}",
    ]
    assert lines[: len(expected_header)] == expected_header
    rows = {line.split(",", 1)[0]: line for line in lines[17:] if line and not line[0].isdigit()}
    s = m.samples.copy()
    for label in m.samples_raw:
        s[label] = m.samples_raw[label]
    assert len(s) > 0
    ints = ["Sample #", "Scan Up Time(s)", "Retrace Time(s)", "Scans Per Sample", "Purge Time", "Neutralizer Model"]
    reals = ["Sheath Flow(lpm)", "Aerosol Flow(lpm)", "Low Voltage", "High Voltage", "Lower Size(nm)",
             "Upper Size(nm)", "Density(g/cc)", "td(s)", "tf(s)", "D50(nm)", "Sheath Temp.", "Sheath Pressure",
             "Relative Humidity", "Tube Length", "Delay Time Adj."]
    texts = ["Impactor Type(cm)", "Title", "Status Flag", "Comment", "QEV Version", "HV Polarity", "Classifier SN",
             "Neutralizer SN", "DMA SN", "Detector SN"]
    ok = list(s["Readable"])
    assert rows["Sample #"] == table_row("Sample #", [str(v) for v in s["Sample #"]])
    for label in ints[1:]:
        assert rows[label] == table_row(label, [str(v) for v in s[label]], ok), label
    for label in reals:
        assert rows[label] == table_row(label, [real(v) for v in s[label]], ok), label
    for label in texts:
        assert rows[label] == table_row(label, list(s[label]), ok), label
    assert rows["Down Scan First"] == table_row(
        "Down Scan First", ["TRUE" if str(v) == "True" else "FALSE" for v in s["Down Scan First"]], ok)
    assert rows["Date"] == table_row("Date", date_cells(s.index), ok)
    assert rows["Start Time"] == table_row("Start Time", time_cells(s.index), ok)

    # The raw-data section: per bin, each sample's diameter, count and dead time.
    start = next(i for i, line in enumerate(lines) if line.startswith("Raw Data - Time(s),"))
    long = m.counts()
    n = len(s)
    bins = max((int(v) for v in long["Bin"]), default=-1) + 1
    cells = [[["-1.0", "-1.0", "-1.0"] for _ in range(n)] for _ in range(bins)]
    known_diameter = [[False] * n for _ in range(bins)]
    for sample, b, d, c, dead in zip(long["Sample #"], long["Bin"], long["Diameter (nm)"], long["Counts"],
                                     long["Dead Time"]):
        cell = cells[b][sample - 1]
        cell[0] = "-1.0" if math.isnan(d) else fixed(d, 6)
        known_diameter[b][sample - 1] = True
        cell[1] = str(c)
        cell[2] = "-1.0" if math.isnan(dead) else str(int(dead))
    accumulator = np.float32(0)
    for j in range(n):
        if not ok[j]:
            for k in range(bins):
                cells[k][j] = ["", "", ""]
    for k in range(bins):
        row = lines[start + 1 + k].split(",")
        if m.kind == "S80":
            assert row[0] == fixed(np.float32((k + 1) / 10.0), 1)
        else:
            accumulator = np.float32(accumulator + np.float32(2.0))
            assert row[0] == fixed(accumulator / np.float32(100.0), 2)
        for j in range(n):
            got = row[1 + 3 * j: 4 + 3 * j]
            if not known_diameter[k][j]:
                got[0] = cells[k][j][0] = "?"  # a bin without a count: its diameter is not in the long form
            assert got == cells[k][j], f"bin {k}, sample {j + 1}"
    assert not lines[start + 1 + bins][:1].isdigit()


def channel_count_cell(value):
    """The .O30 CSV's integer of a stored count ("%d" of the truncated value)."""
    if not (-2147483649.0 < value < 2147483648.0):
        return "-2147483648"
    return str(int(value))


def check_o30(m, lines):
    h = m.header
    assert f"Serial Number,{h['Serial Number']}" in lines
    enabled = h["Number Channels Enabled"]
    assert f"Number Channels Enabled,{enabled}" in lines
    for i, cut in enumerate(m.cut_points):
        assert f"Bin {i + 1} Cut Point (um),{fixed(cut, 3)}" in lines
    assert f"Alarm,{fixed(h['Alarm'], 3)} {h['Alarm Units']}" in lines
    assert f"Density,{fixed(h['Density'], 2)}" in lines
    assert f"Number of Samples,{len(m.samples)}" in lines
    first = lines.index("\nElapsed Time [s],Bin 1,Bin 2,Bin 3,Bin 4,Bin 5,Bin 6,Bin 7,Bin 8,Bin 9,Bin 10,Bin 11,"
                        "Bin 12,Bin 13,Bin 14,Bin 15,Bin 16,Bin 17,Deadtime (s),Temperature (C),Humidity (%),"
                        "Ambient Pressure (kPa),Alarms,Errors,Time Stamp") + 1
    channels = m.distribution()
    assert list(channels.columns) == list(m.cut_points[: channels.shape[1]])
    for j, (t, row) in enumerate(m.samples.iterrows()):
        if not row["Readable"]:
            assert lines[first + j] == str(row["Elapsed Time [s]"]) + "," * 24
            continue
        counts = channels.iloc[j]
        cells = [str(row["Elapsed Time [s]"])]
        for k in range(17):
            if k >= enabled:
                cells.append(" ")
            elif math.isnan(counts.iloc[k]):
                cells.append("N/A")
            else:
                cells.append(channel_count_cell(counts.iloc[k]))
        cells += [fixed(row["Deadtime (s)"], 6), fixed(row["Temperature (C)"], 3), fixed(row["Humidity (%)"], 3),
                  fixed(row["Ambient Pressure (kPa)"], 3), str(row["Alarms"]), row["Errors"],
                  t.strftime("%m/%d/%Y %H:%M:%S")]
        assert lines[first + j] == ",".join(cells), f"record {j + 1}"
    assert lines[first + len(m.samples)] == ""


def n10_cell(value):
    if value < 0.00001:
        return "0.0000"
    if value < 10000:
        return "%.4f" % value
    mantissa, exponent = ("%.4e" % value).split("e")
    return f"{mantissa}e{exponent[0]}{exponent[1:].lstrip('0')}"


def check_n10(m, lines):
    h = m.header
    assert lines[2] == f"Serial Number,{h['Serial Number']}"
    assert lines[3] == f"Last Calibrated,{h['Last Calibrated']}"
    heading = lines[8].split(",")
    assert heading[3:16] == ["%.1f" % d for d in m.channel_diameters]
    channels = m.distribution()
    assert list(channels.columns) == list(m.channel_diameters)
    for j, (t, row) in enumerate(m.samples.iterrows()):
        if not row["Readable"]:
            assert lines[9 + j] == f"1,{row['Sample #']}," + "," * 14 + "N/A," * 6 + ",,,"
            continue
        cells = ["1", str(row["Sample #"]), f"{t.year}/{t.month}/{t.day} {t:%H:%M:%S}"]
        cells += [n10_cell(v) for v in channels.iloc[j]]
        cells += ["N/A"] * 6
        cells += [fixed(row["Particle Density (g/cc)"], 4), row["Firmware Version"],
                  row["Status"].replace(",", ";"), ""]
        assert lines[9 + j] == ",".join(cells), f"record {j + 1}"
    assert lines[9 + len(m.samples):] == ["", ""]


CHECKS = {"O30": check_o30, "S80": check_smps, "S82": check_smps, "N10": check_n10}


@pytest.mark.parametrize("case", list(EXAMPLE_CHAINS) + GENERATED)
def test_frames_hold_the_csv_numbers(case, generated, copy_files, tmp_path):
    files = chain_files(case, generated)
    with warnings.catch_warnings(record=True) as seen:
        m, lines = read_and_convert(files, copy_files, tmp_path)
    assert ("cut" in case) == (len(seen) > 0) == (not m.samples["Readable"].all()), [str(w.message) for w in seen]
    assert m.kind == files[0].suffix[1:]
    assert [os.path.basename(f) for f in m.files] == [f.name for f in files]
    CHECKS[m.kind](m, lines)


@pytest.mark.parametrize("zone", ["Europe/Berlin", "America/New_York", "UTC"])
def test_times_follow_the_process_zone_as_the_csv(zone, copy_files, tmp_path, monkeypatch):
    """Times are the local wall clock of TZ, as the CSV shows them; tz=
    naming the same zone reads them alike, aware of it; display_tz= shows
    the same instants in another zone."""
    monkeypatch.setenv("TZ", zone)
    time.tzset()
    try:
        files = [EXAMPLES / "scan_1.S80", EXAMPLES / "scan_2.S80", EXAMPLES / "scan_3.S80"]
        m, lines = read_and_convert(files, copy_files, tmp_path)
        check_smps(m, lines)
        with warnings.catch_warnings(record=True) as caught:
            aware = ac.open(files[0], tz=zone).samples.index
        # The examples' records put the recording PC's clock at UTC.
        assert bool(caught) == (zone != "UTC") and all("UTC+00:00" in str(w.message) for w in caught)
        assert list(aware.tz_localize(None)) == list(m.samples.index)
        utc = ac.open(files[0], display_tz="UTC").samples.index
        assert (utc == aware).all()
    finally:
        monkeypatch.undo()
        time.tzset()


def test_export_csv_writes_the_converters_csv(copy_files, tmp_path):
    """export_csv writes the very CSV of the converter, to the path asked for."""
    for names in EXAMPLE_CHAINS.values():
        copies = copy_files([EXAMPLES / n for n in names])
        ours = tmp_path / (copies[0].stem + "-ours.csv")
        ac.export_csv(copies[-1], ours)
        theirs = convert(copies[0], tmp_path / (copies[0].stem + "-theirs.csv"))
        assert ours.read_bytes() == theirs.read_bytes(), names[0]
        if copies[0].suffix == ".O30":
            assert ours.with_suffix(".bin").read_bytes() == theirs.with_suffix(".bin").read_bytes()


@pytest.mark.parametrize("tz", [None, "Europe/Berlin"], ids=["local", "aware"])
@pytest.mark.parametrize("case", ["S80 example", "S82 wide dead times", "S80 record cut"])
def test_long_form_is_the_same_without_pandas_block_interface(case, tz, generated, monkeypatch):
    """The long form hands its column blocks to pandas as they are; where
    pandas lacks that interface it is made from the columns, alike."""
    import pandas as pd
    import pandas.core.internals.api

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", ac.DataFileWarning)
        m = ac.open(chain_files(case, generated)[0], tz=tz)
    handed = []
    make_block = pandas.core.internals.api.make_block
    monkeypatch.setattr(pandas.core.internals.api, "make_block",
                        lambda values, **kw: handed.append(values) or make_block(values, **kw))
    fast = m.counts()
    assert len(handed) >= 4  # this pandas takes the blocks
    monkeypatch.delattr(pandas.core.internals.api, "make_block")
    pd.testing.assert_frame_equal(m.counts(), fast, check_exact=True)
