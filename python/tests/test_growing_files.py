"""Files the instrument is still writing: stations convert today's file while
the recording software appends records to it (and is caught between two
writes of a record now and then). Over several rounds a writer appends the
rest of a chain's last file in pieces of any size while a face converts the
chain: every run ends, converts at least the records that were complete
when it started and never a row that the finished file does not hold, and a
half record at the end is told as a file cut short. A file cut short while
the package reads it through a view leaves the interpreter running."""

import os
import random
import subprocess
import sys
import threading
import time

import pytest

import aerosolconv as ac
from conftest import datagen, program

RECORDS = 40  # of the last file when it is complete


def _chain(folder, kind, base, records):
    """A two-file chain whose last file holds `records` records."""
    if kind == "O30":
        return datagen("o30-chain", folder, base, 5, records)
    if kind == "S80":
        return datagen("s80-chain", folder, base, 266, 3, records)
    return datagen("n10-chain", folder, base, 5, records)


@pytest.fixture(params=["O30", "S80", "N10"])
def growing(request, tmp_path):
    """The chain, its last file's finished bytes, where its records start
    and their length (from a chain with one record less)."""
    kind = request.param
    files = _chain(tmp_path, kind, "run", RECORDS)
    (tmp_path / "shorter").mkdir()
    shorter = _chain(tmp_path / "shorter", kind, "run", RECORDS - 1)
    finished = files[-1].read_bytes()
    record = len(finished) - shorter[-1].stat().st_size
    return kind, files, finished, len(finished) - RECORDS * record, record


def _run(kind, face, files, out):
    """Runs `face` on the chain; returns (samples converted, the CSV's
    lines or None, the reader's messages)."""
    if face == "open":
        import warnings

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            m = ac.open(files[0])
        return len(m.samples), None, " ".join(str(w.message) for w in caught)
    if face == "convert":
        done = subprocess.run([program("aerosolconv"), "convert", str(files[0]), "-o", str(out), "-f"],
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        csv = out / f"{files[0].name}.csv"
    else:
        name = "Mobiconv" if kind == "N10" else "Sizerconv"
        done = subprocess.run([program(name), f"{files[0]}??{out / 'run.csv'}"], capture_output=True, text=True,
                              timeout=120)
        assert done.stdout.strip() == "0", done.stdout + done.stderr
        csv = out / ("run.tmp" if name == "Mobiconv" else "run.csv")
    lines = csv.read_bytes().split(b"\r\n")
    if kind == "S80":  # one column group per sample
        samples = len([c for c in next(l for l in lines if l.startswith(b"Sample #,")).split(b",")[1:] if c])
        return samples, lines, done.stderr
    heading = next(i for i, l in enumerate(lines) if l.lstrip(b"\n").startswith((b"Elapsed Time", b"File Index")))
    rows = [l for l in lines[heading + 1:] if l]
    return len(rows), rows, done.stderr


@pytest.mark.parametrize("face", ["program", "convert", "open"])
def test_a_chain_whose_last_file_grows_while_it_is_converted(growing, face, tmp_path):
    kind, files, finished, start, record = growing
    first = 5 if kind != "S80" else 3  # records of the chain's first file
    out = tmp_path / "out"
    out.mkdir()
    reference = _run(kind, face, files, out)[1]
    rng = random.Random(f"{kind}-{face}")
    last = files[-1]
    for round_ in range(4):
        # Whole records, and sometimes half of the next one.
        cut = start + rng.randrange(0, RECORDS // 2) * record + rng.choice([0, 0, record // 2, 7])
        last.write_bytes(finished[:cut])
        stop = threading.Event()

        def append(size=cut):
            with open(last, "ab") as f:
                while size < len(finished) and not stop.is_set():
                    piece = rng.randrange(1, 2 * record)
                    f.write(finished[size:size + piece])
                    f.flush()
                    size += piece
                    time.sleep(0.001)

        complete = (cut - start) // record
        writer = threading.Thread(target=append)
        writer.start()
        try:
            samples, lines, messages = _run(kind, face, files, out)
        finally:
            stop.set()
            writer.join()
        assert first + complete <= samples <= first + RECORDS, (round_, samples, messages)
        # A record the file ended inside when it was indexed keeps its place
        # at the end, without values (as in any file cut short).
        cut_record = int("inside its record" in messages)
        if lines is not None and kind == "S80":
            # Each raw data line holds the first samples' cells of the finished one.
            raw = next(i for i, l in enumerate(reference) if l.startswith(b"Raw Data"))
            cells = 1 + 3 * (samples - cut_record)
            assert len(lines) == len(reference), round_
            # (The last sample's group of a row ends without its empty cells.)
            def head(line):
                return b",".join(line.split(b",")[:cells]).rstrip(b",")

            assert all(head(l) == head(r) for l, r in zip(lines[raw:], reference[raw:]))
        elif lines is not None:
            whole = lines[:len(lines) - cut_record]
            assert whole == reference[:len(whole)], round_  # no row garbled
        if samples < first + RECORDS:
            # The file ended early when it was indexed: told.
            assert "cut short" in messages or ", but its header counts" in messages, (round_, messages)


def test_a_file_cut_short_while_the_package_reads_it_leaves_the_interpreter_running(tmp_path):
    # Large enough to be read through a view; a child interpreter reads it
    # while this process cuts it short again and again.
    files = datagen("s80-chain", tmp_path, "big", 266, 400)
    path = files[0]
    full = path.read_bytes()
    assert len(full) > 256 * 1024
    script = (
        "import sys, warnings\n"
        "import aerosolconv as ac\n"
        "warnings.simplefilter('ignore')\n"
        "for _ in range(20):\n"
        "    try:\n"
        "        m = ac.open(sys.argv[1]); len(m.samples); m.counts()\n"
        "    except ac.AerosolconvError:\n"
        "        pass\n"
        "print('alive')\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    child = subprocess.Popen([sys.executable, "-c", script, str(path)], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    rng = random.Random(1)
    while child.poll() is None:
        with open(path, "r+b") as f:
            f.truncate(rng.randrange(len(full) // 4, len(full)))
        time.sleep(0.002)
        path.write_bytes(full)
    out, err = child.communicate(timeout=120)
    assert child.returncode == 0, err
    assert out.strip() == "alive"
