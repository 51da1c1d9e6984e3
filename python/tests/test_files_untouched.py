"""Reading never writes: read-only files open and every file stays byte for
byte as it was; a recomputed ".S80" delay time is used in memory only, while
Sizerconv keeps writing it back."""

import os
import pathlib
import stat
import struct

import pytest

import aerosolconv as ac
from conftest import EXAMPLES, convert, csv_lines, real

CHAINS = {
    "O30": ["optical_1.O30", "optical_2.O30"],
    "S80": ["scan_1.S80", "scan_2.S80", "scan_3.S80"],
    "S82": ["scan.S82"],
    "N10": ["scan.N10"],
}

# First record of a version-266 ".S80" file: after the 62-byte signature and
# the 632-byte header block; its delay time lies 48 bytes in.
S80_FIRST_DELAY_TIME = 62 + 632 + 48
STALE_DELAY_TIME = 9.5


def snapshot(paths):
    return {p: (p.read_bytes(), p.stat().st_mtime_ns) for p in paths}


@pytest.mark.parametrize("kind", list(CHAINS))
def test_read_only_files_open_and_stay_as_they_were(kind, copy_files):
    files = copy_files([EXAMPLES / n for n in CHAINS[kind]])
    if kind == "S80":
        data = bytearray(files[0].read_bytes())
        struct.pack_into("<d", data, S80_FIRST_DELAY_TIME, STALE_DELAY_TIME)
        files[0].write_bytes(bytes(data))
    for f in files:
        f.chmod(stat.S_IRUSR | stat.S_IRGRP | stat.S_IROTH)
    before = snapshot(files)
    m = ac.open(files[-1])
    m.distribution()
    if kind in ("S80", "S82"):
        m.counts()
    ac.export_csv(files[0], files[0].parent / "out.csv")
    assert snapshot(files) == before
    assert len(m.samples) > 0 and m.files == [str(f) for f in files]


def test_s80_delay_time_is_recomputed_in_memory_only(copy_files, tmp_path):
    ours = copy_files([EXAMPLES / n for n in CHAINS["S80"]], "ours")
    theirs = copy_files([EXAMPLES / n for n in CHAINS["S80"]], "theirs")
    for chain in (ours, theirs):
        data = bytearray(chain[0].read_bytes())
        struct.pack_into("<d", data, S80_FIRST_DELAY_TIME, STALE_DELAY_TIME)
        chain[0].write_bytes(bytes(data))
    before = ours[0].read_bytes()

    td = ac.open(ours[0]).samples["td(s)"]
    assert td.iloc[0] != STALE_DELAY_TIME
    assert td.iloc[0] == td.iloc[1]  # same models and flow as the second sample
    assert ours[0].read_bytes() == before

    # The converter writes the same value back, and prints it.
    lines = csv_lines(convert(theirs[0], tmp_path / "out.csv"))
    after = theirs[0].read_bytes()
    assert struct.unpack_from("<d", after, S80_FIRST_DELAY_TIME)[0] == td.iloc[0]
    changed = [i for i, (a, b) in enumerate(zip(before, after)) if a != b]
    assert changed and all(S80_FIRST_DELAY_TIME <= i < S80_FIRST_DELAY_TIME + 8 for i in changed)
    row = next(line for line in lines if line.startswith("td(s),"))
    assert row == "td(s)," + ",,,".join(real(v) for v in td)


def _folder(folder):
    return {p.name: p.read_bytes() for p in folder.iterdir() if p.is_file()}


@pytest.mark.parametrize(
    "case", ["the input itself", "another file of the chain", "a symbolic link", "a hard link", "the companion"]
)
def test_export_csv_never_writes_over_a_file_of_the_chain(copy_files, case):
    first, second = copy_files([EXAMPLES / n for n in CHAINS["O30"]])
    folder = first.parent
    (folder / "sub").mkdir()
    output = {
        "the input itself": second,
        "another file of the chain": folder / "sub" / ".." / first.name,
        "a symbolic link": folder / "link.csv",
        "a hard link": folder / "hard.csv",
        "the companion": folder / "out.csv",
    }[case]
    named, data_file = output, first
    if case == "the input itself":
        data_file = second
    elif case == "a symbolic link":
        output.symlink_to(second)
        data_file = second
    elif case == "a hard link":
        os.link(first, output)
    elif case == "the companion":
        named = folder / "out.bin"
        os.link(first, named)
    before = _folder(folder)
    with pytest.raises(ac.AerosolconvError) as raised:
        ac.export_csv(second, output)
    assert str(raised.value) == f"{named}: this output is the data file {data_file} of the chain; nothing was written"
    assert _folder(folder) == before
