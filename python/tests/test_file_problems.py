"""Files that end early and chains renamed in another letter case, in the
package (Measurement.problems, DataFileWarning, export_csv) and in the
command (its warnings for every output format, --strict)."""

import shutil
import struct
import warnings

import pytest

import aerosolconv as ac
from conftest import EXAMPLES, datagen
from test_command import run

SMPS_RECORDS = 62 + 632  # where the records of an .S80 file begin
N10_RECORDS = 70 + 704


def copies(folder, names, renamed=None):
    folder.mkdir(exist_ok=True)
    paths = []
    for name in names:
        target = folder / (renamed(name) if renamed else name)
        shutil.copy(EXAMPLES / name, target)
        paths.append(target)
    return paths


def cut(path, end):
    path.write_bytes(path.read_bytes()[:end])
    return end


def s80_record_length(path):
    return struct.unpack_from("<I", path.read_bytes(), SMPS_RECORDS)[0]


# Each case: the file given, and the problem expected (kind, file, record,
# offset, held, counted).
def middle_of_chain_cut(tmp):
    first, middle, last = copies(tmp, ["scan_1.S80", "scan_2.S80", "scan_3.S80"])
    end = cut(middle, middle.stat().st_size // 2)  # inside the counts of its first sample
    return last, ("ends_inside_record", middle, 1, end, 0, 2), 5


def s80_cut_in_second_record(tmp):
    datagen("smps-damaged", tmp)
    path = tmp / "cut_record.S80"
    return path, ("ends_inside_record", path, 2, path.stat().st_size, 1, 2), 2


def n10_cut_in_fixed_part(tmp):
    (path,) = copies(tmp, ["scan.N10"])
    length = struct.unpack_from("<i", path.read_bytes(), N10_RECORDS + 4)[0]
    end = cut(path, N10_RECORDS + length + 100)
    return path, ("ends_inside_record", path, 2, end, 1, 24), 1


def s80_header_counts_more(tmp):
    (path,) = copies(tmp, ["scan_3.S80"])
    data = bytearray(path.read_bytes())
    struct.pack_into("<H", data, 62 + 268, 5)
    data[62 + 4:62 + 264] = bytes(260)  # no previous file
    path.write_bytes(bytes(data))
    return path, ("fewer_records", path, None, len(data), 2, 5), 2


@pytest.mark.parametrize(
    "make",
    [middle_of_chain_cut, s80_cut_in_second_record, n10_cut_in_fixed_part, s80_header_counts_more],
    ids=["middle of a chain cut", "S80 cut in its second record", "N10 cut in a fixed part", "S80 counts more"],
)
def test_a_file_that_ends_early_is_a_problem_and_a_warning(make, tmp_path):
    path, expected, rows = make(tmp_path)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        m = ac.open(path)
    assert len(m.samples) == rows
    assert len(m.problems) == 1
    p = m.problems[0]
    assert (p.kind, p.file, p.record, p.offset, p.held, p.counted) == (
        expected[0], str(expected[1]), *expected[2:])
    assert str(expected[1]) in p.text and str(p.offset) in p.text and str(p.counted) in p.text
    # One warning carries the same problem; its line is the converters' line.
    carrying = [w for w in seen if issubclass(w.category, ac.DataFileWarning) and w.message.problem is not None]
    assert [w.message.problem for w in carrying] == [p]
    assert str(carrying[0].message) == f"File Error: {p.text}"
    # export_csv warns of the same problems, and of the records it could not read as open() does.
    with warnings.catch_warnings(record=True) as exported:
        warnings.simplefilter("always")
        ac.export_csv(path, tmp_path / "out.csv")
    assert sorted(ours(exported)) == sorted(ours(seen))


def ours(seen):
    return [str(w.message) for w in seen if issubclass(w.category, ac.DataFileWarning)]


def test_a_sound_chain_has_no_problems(tmp_path):
    first, _, _ = copies(tmp_path, ["scan_1.S80", "scan_2.S80", "scan_3.S80"])
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert ac.open(first).problems == []
    assert ours(seen) == []


def lower_case_chain(tmp):
    """scan_1.s80 .. scan_3.s80, whose links still say scan_2.S80."""
    return copies(tmp, ["scan_1.S80", "scan_2.S80", "scan_3.S80"], renamed=lambda n: n.replace(".S80", ".s80"))


def test_a_chain_renamed_in_lower_case_is_one_chain(tmp_path):
    paths = lower_case_chain(tmp_path / "data")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        m = ac.open(paths[1])
        assert m.files == [str(p) for p in paths] and len(m.samples) == 6 and m.problems == []
        ac.export_csv(paths[2], tmp_path / "lower.csv")
    assert ours(seen) == []
    upper = copies(tmp_path / "upper", ["scan_1.S80", "scan_2.S80", "scan_3.S80"])
    ac.export_csv(upper[0], tmp_path / "upper.csv")
    # The same CSV but for the first file's name in its first line.
    lower, upper = ((tmp_path / n).read_bytes().split(b"\r\n", 1) for n in ("lower.csv", "upper.csv"))
    assert lower[1] == upper[1]


def test_a_path_given_in_another_letter_case_opens_the_one_file_so_named(tmp_path):
    paths = lower_case_chain(tmp_path)
    given = tmp_path / "SCAN_2.S80"
    if given.exists():
        pytest.skip("the file system ignores letter case")
    m = ac.open(given)
    assert m.files == [str(p) for p in paths] and len(m.samples) == 6
    before = paths[0].read_bytes()
    with pytest.raises(ac.AerosolconvError, match="is the data file"):
        ac.export_csv(given, paths[0])
    assert paths[0].read_bytes() == before


def test_two_files_that_match_a_link_are_refused_by_name(tmp_path):
    paths = lower_case_chain(tmp_path)
    shutil.copy(paths[1], tmp_path / "SCAN_2.s80")
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        m = ac.open(paths[0])
    assert m.files == [str(paths[0])]
    (p,) = m.problems
    assert (p.kind, p.file) == ("missing_file", str(tmp_path / "scan_2.S80"))
    assert f"{tmp_path / 'SCAN_2.s80'} and {paths[1]}" in p.text
    assert [w.message.problem for w in seen] == [p]


def test_the_command_converts_a_lower_case_chain_once_without_warnings(tmp_path):
    lower_case_chain(tmp_path / "data")
    status, out, err = run("convert", tmp_path / "data", "-o", tmp_path / "out", "--strict")
    assert (status, out.strip(), err) == (0, "1 converted, 0 skipped (output exists), 0 failed", "")
    assert [p.name for p in (tmp_path / "out").iterdir()] == ["scan_1.s80.csv"]


@pytest.fixture(scope="module")
def damaged_folder(tmp_path_factory):
    """A chain whose middle file is cut, a file whose header counts more
    samples than it holds, and a sound file."""
    root = tmp_path_factory.mktemp("damaged")
    middle_of_chain_cut(root / "chain")
    s80_header_counts_more(root / "counts")
    copies(root / "sound", ["scan.S82"])
    return root


@pytest.mark.parametrize("to", ["csv", "tidy", "netcdf"])
def test_the_command_lists_the_problems_for_every_format_and_strict_fails(damaged_folder, tmp_path, to):
    status, out, err = run("convert", damaged_folder, "-o", tmp_path / to, "--to", to)
    assert (status, out.strip()) == (0, "3 converted, 0 skipped (output exists), 0 failed")
    warned = sorted(line for line in err.splitlines() if line.startswith("warning: "))
    cut_line = f"File Error: The file {damaged_folder / 'chain' / 'scan_2.S80'} ends at byte"
    counts_line = f"File Error: The file {damaged_folder / 'counts' / 'scan_3.S80'} holds 2 records, but its header counts 5"
    assert sum(cut_line in line for line in warned) == 1, warned
    assert sum(counts_line in line for line in warned) == 1, warned
    assert sum("1 record(s) could not be read" in line for line in warned) == 1, warned
    # The same lines whatever the format; netCDF files hold size
    # distributions too, whose own lines name the samples without one, and
    # name the samples left out of their time coordinate.
    extra = [line for line in warned
             if "the sample's record could not be read" in line or "no time is known" in line]
    assert len(warned) == 3 + len(extra) and (to == "netcdf" or not extra), warned
    if to != "csv":
        _, _, csv_err = run("convert", damaged_folder, "-o", tmp_path / "csv")
        assert sorted(set(warned) - set(extra)) == sorted(l for l in csv_err.splitlines() if l.startswith("warning: "))
    # --strict: the same outputs, exit status 3 and a line saying why.
    status, out, err = run("convert", damaged_folder, "-o", tmp_path / "strict", "--to", to, "--strict")
    assert status == 3
    assert "2 converted chain(s) had problems" in err
    assert sorted(p.name for p in (tmp_path / "strict").iterdir()) == sorted(p.name for p in (tmp_path / to).iterdir())

