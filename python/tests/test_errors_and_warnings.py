"""An input that does not open raises an exception naming the reason; problems
the readers read past become DataFileWarning; nothing is printed."""

import pathlib
import shutil
import struct
import warnings

import pytest

import aerosolconv as ac
from conftest import EXAMPLES, datagen


def patched(source, target, offset, fmt, value):
    data = bytearray(pathlib.Path(source).read_bytes())
    struct.pack_into(fmt, data, offset, value)
    target.write_bytes(bytes(data))
    return target


# Header offsets: the signature's length byte and text come first.
O30_HEADER, SMPS_HEADER, N10_HEADER = 60, 62, 70


def missing(tmp):
    return tmp / "none.S80"


def folder(tmp):
    (tmp / "run.S80").mkdir()
    return tmp / "run.S80"


def empty(name):
    def make(tmp):
        (tmp / name).write_bytes(b"")
        return tmp / name
    return make


def text_file(tmp):
    (tmp / "notes.S82").write_bytes(b"Sample notes, not data\r\n" * 40)
    return tmp / "notes.S82"


def lower_case_signature(tmp):
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    data[1:5] = b"smps"
    (tmp / "scan.S82").write_bytes(bytes(data))
    return tmp / "scan.S82"


def damaged(name):
    def make(tmp):
        datagen("smps-damaged", tmp)
        return tmp / name
    return make


def o30_version(tmp):
    return patched(EXAMPLES / "optical_1.O30", tmp / "optical_1.O30", O30_HEADER, "<i", 255)


def s80_version(tmp):
    return patched(EXAMPLES / "scan_1.S80", tmp / "scan_1.S80", SMPS_HEADER, "<I", 270)


def n10_version(tmp):
    return patched(EXAMPLES / "scan.N10", tmp / "scan.N10", N10_HEADER, "<I", 257)


def o30_no_records(tmp):
    return patched(EXAMPLES / "optical_1.O30", tmp / "optical_1.O30", O30_HEADER + 344, "<H", 0)


def unknown_extension(tmp):
    shutil.copy(EXAMPLES / "scan.S82", tmp / "scan.dat")
    return tmp / "scan.dat"


@pytest.mark.parametrize(
    "make, error, reason",
    [
        (missing, FileNotFoundError, "No such file"),
        (folder, IsADirectoryError, ""),
        (empty("run.O30"), ac.DataFileError, "is empty"),
        (empty("run.N10"), ac.DataFileError, "is empty"),
        (empty("run.S80"), ac.DataFileError, "not a valid data file"),
        (text_file, ac.DataFileError, "not a valid data file"),
        (lower_case_signature, ac.DataFileError, "not a valid data file"),
        (o30_version, ac.DataFileError, "old format"),
        (n10_version, ac.DataFileError, "old format"),
        (s80_version, ac.DataFileError, "not a valid SMPS file"),
        (damaged("heliotrax.S80"), ac.DataFileError, "Heliotrax file"),
        (damaged("no_header.S82"), ac.DataFileError, "Unable to read the file header information"),
        (damaged("cut_header.S80"), ac.DataFileError, "not a valid data file"),
        (o30_no_records, ac.DataFileError, "does not contain any data records"),
        (unknown_extension, ac.DataFileError, "kind="),
    ],
    ids=["missing", "folder", "empty O30", "empty N10", "empty S80", "text file", "signature case",
         "O30 old version", "N10 old version", "S80 newer version", "S80 version 264", "S82 header cut",
         "S80 header cut", "O30 no records", "unknown extension"],
)
def test_inputs_that_do_not_open_raise(make, error, reason, tmp_path, capfd):
    path = make(tmp_path)
    with pytest.raises(error) as raised:
        ac.open(path)
    assert reason in str(raised.value)
    if isinstance(raised.value, ac.DataFileError):
        assert raised.value.path == str(path)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("path", [42, None, ["scan.S82"], 3.5], ids=["int", "None", "list", "float"])
def test_a_path_must_be_a_path(path):
    with pytest.raises(TypeError, match="path"):
        ac.open(path)


def test_kind_can_be_named_for_any_extension(tmp_path):
    m = ac.open(unknown_extension(tmp_path), kind="S82")
    assert m.kind == "S82" and len(m.samples) == 3
    with pytest.raises(ValueError):
        ac.open(tmp_path / "scan.dat", kind="XYZ")


def copies(tmp, names):
    for name in names:
        shutil.copy(EXAMPLES / name, tmp / name)
    return [tmp / name for name in names]


def next_file_missing(tmp):
    return copies(tmp, ["optical_1.O30"])[0], "File Missing", 1


def previous_file_missing(tmp):
    return copies(tmp, ["scan_2.S80", "scan_3.S80"])[0], "File Missing", 1


def n10_record_cut(tmp):
    path = copies(tmp, ["scan.N10"])[0]
    data = path.read_bytes()
    path.write_bytes(data[:-20])
    # The cut, then the record that cannot be read.
    return path, "was cut short", 2


def o30_record_cut(tmp):
    path = copies(tmp, ["optical_1.O30", "optical_2.O30"])[1]
    data = path.read_bytes()
    path.write_bytes(data[:-20])
    return path, "was cut short", 2


def s82_without_record_layout(tmp):
    datagen("smps-damaged", tmp)
    return tmp / "version267.S82", "no record layout is known", 1


@pytest.mark.parametrize(
    "make",
    [next_file_missing, previous_file_missing, n10_record_cut, o30_record_cut, s82_without_record_layout],
    ids=["next file missing", "previous file missing", "N10 record cut", "O30 record cut", "S82 version 267"],
)
def test_problems_read_past_become_warnings(make, tmp_path, capfd):
    path, text, count = make(tmp_path)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        m = ac.open(path)
    ours = [w for w in seen if issubclass(w.category, ac.DataFileWarning)]
    assert len(ours) == count == len(seen), [str(w.message) for w in seen]
    assert text in str(ours[0].message)
    # The warning points at the caller's line, not into the package.
    assert ours[0].filename == __file__
    assert capfd.readouterr() == ("", "")
    if "Readable" in m.samples:
        unreadable = m.samples[~m.samples["Readable"]]
        if "cut" in text or "reading" in text or "could not" in text:
            assert len(unreadable) == 1
            assert unreadable.iloc[:, 1:4].isna().all().all()
            assert unreadable.index.isna().all()


def test_repeated_messages_warn_once_with_their_count(tmp_path):
    # Every record of this file holds an invalid channel count.
    data = bytearray((EXAMPLES / "optical_2.O30").read_bytes())
    first = O30_HEADER + 9112
    length = struct.unpack_from("<i", data, first)[0]
    records = 0
    offset = first
    while offset + 524 <= len(data):
        struct.pack_into("<i", data, offset + 520, 99)
        offset += struct.unpack_from("<i", data, offset)[0]
        records += 1
    assert records > 1 and length > 520
    copies(tmp_path, ["optical_1.O30"])
    (tmp_path / "optical_2.O30").write_bytes(bytes(data))
    with warnings.catch_warnings(record=True) as seen:
        m = ac.open(tmp_path / "optical_2.O30")
    assert [str(w.message) for w in seen] == [
        f"Error: read invalid number of channels. File might be corrupt. ({records} times)"]
    # The chain's second file: its records keep the readings of their fixed
    # part; their channels are missing, as the CSV shows them, never another
    # record's counts. Those of the first file are all there.
    damaged, whole = m.samples.iloc[-records:], m.samples.iloc[:-records]
    assert damaged["Readable"].all() and damaged["Temperature (C)"].notna().all()
    assert m.distribution().iloc[-records:].isna().all().all()
    assert m.distribution().iloc[:-records].notna().all().all() and len(whole) > 0


def test_smps_samples_with_different_diameters_use_the_long_form(tmp_path):
    # The first sample scans for longer: its bins have other diameters.
    data = bytearray((EXAMPLES / "scan.S82").read_bytes())
    struct.pack_into("<H", data, SMPS_HEADER + 792 + 20, 60)  # scan up time of the first sample
    (tmp_path / "scan.S82").write_bytes(bytes(data))
    m = ac.open(tmp_path / "scan.S82")
    assert m.samples["Scan Up Time(s)"].tolist()[:2] == [60, 120]
    with pytest.raises(ac.DiameterMismatchError, match="counts()"):
        m.distribution()
    with pytest.raises(ValueError):
        m.diameters
    long = m.counts()
    by_sample = long.groupby("Sample #")["Diameter (nm)"]
    assert not (by_sample.get_group(1).values == by_sample.get_group(2).values).all()
    assert (by_sample.get_group(2).values == by_sample.get_group(3).values).all()


def test_every_kind_of_problem_has_its_class():
    from aerosolconv import _core, errors

    kinds = _core.problem_kinds()
    assert len(kinds) == len(set(kinds)) and "unknown" not in kinds
    assert set(kinds) == set(errors.PROBLEM_CLASSES)


def output_in_missing_folder(tmp):
    return EXAMPLES / "scan_1.S80", tmp / "no" / "out.csv"


def companion_taken_by_folder(tmp):
    (tmp / "out.bin").mkdir()
    return EXAMPLES / "optical_1.O30", tmp / "out.csv"


def n10_with_second_array(tmp):
    return patched(EXAMPLES / "scan.N10", tmp / "scan.N10", N10_HEADER + 668, "<B", 1), tmp / "out.csv"


@pytest.mark.parametrize(
    "make, error, words",
    [
        (output_in_missing_folder, ac.AerosolconvError, "the CSV could not be written completely"),
        (companion_taken_by_folder, ac.AerosolconvError, "the companion table could not be written completely"),
        (n10_with_second_array, ac.DataFileError, "second value array"),
    ],
    ids=["csv", "companion", "second array"],
)
def test_an_export_that_stops_raises_by_the_kind_of_its_problem(make, error, words, tmp_path):
    source, output = make(tmp_path)
    with pytest.raises(ac.AerosolconvError) as raised:
        ac.export_csv(source, output)
    assert type(raised.value) is error
    assert words in str(raised.value)
