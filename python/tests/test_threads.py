"""Different files on different threads: each read gets its own messages and
the same values (and size distributions) as alone; the interpreter runs on
while the C++ code reads and inverts."""

import shutil
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from aerosolconv import _core
from conftest import EXAMPLES, datagen

READ = {".O30": _core.read_o30, ".S80": _core.read_s80, ".S82": _core.read_s82, ".N10": _core.read_n10}


def same(a, b):
    assert a.keys() == b.keys()
    for key in a:
        if isinstance(a[key], dict):
            same(a[key], b[key])
        elif isinstance(a[key], np.ndarray):
            np.testing.assert_array_equal(a[key], b[key])
        elif key == "columns":
            for (name_a, col_a), (name_b, col_b) in zip(a[key], b[key]):
                assert name_a == name_b
                np.testing.assert_array_equal(np.asarray(col_a), np.asarray(col_b))
        elif key == "scans":
            assert len(a[key]) == len(b[key])
        else:
            assert a[key] == b[key], key


def read(path):
    """What a file reads as; for SMPS files with the sizes distributions."""
    result = READ[path.suffix](bytes(path))
    if "scans" in result:
        result["size distributions"] = _core.size_distributions(result, 6, np.empty((0, 2)))
    return result


@pytest.fixture
def inputs(tmp_path):
    """Files of every kind, half of them with a file of their chain missing."""
    whole = tmp_path / "whole"
    broken = tmp_path / "broken"
    whole.mkdir()
    broken.mkdir()
    for name in ["optical_1.O30", "optical_2.O30", "scan_1.S80", "scan_2.S80", "scan_3.S80", "scan.S82", "scan.N10"]:
        shutil.copy(EXAMPLES / name, whole)
    for name in ["optical_2.O30", "scan_2.S80", "scan_3.S80"]:
        shutil.copy(EXAMPLES / name, broken)
    datagen("s82-chain", whole, "long", 268, 40, 40)
    return [whole / "optical_2.O30", whole / "scan_3.S80", whole / "scan.S82", whole / "scan.N10",
            whole / "long_2.S82", broken / "optical_2.O30", broken / "scan_3.S80"]


def test_files_on_different_threads_read_as_alone(inputs):
    alone = {p: read(p) for p in inputs}
    assert any(r["messages"] for r in alone.values()) and any(not r["messages"] for r in alone.values())
    work = inputs * 6
    with ThreadPoolExecutor(max_workers=6) as pool:
        results = list(pool.map(read, work))
    for path, result in zip(work, results):
        same(result, alone[path])


@pytest.mark.parametrize("work", ["read", "size distributions"])
def test_the_interpreter_runs_while_a_chain_is_read(work, tmp_path):
    first = datagen("s80-chain", tmp_path, "long", 266, 150, 150)[0]
    chain = _core.read_s80(bytes(first))
    if work == "read":
        def call():
            _core.read_s80(bytes(first))
    else:
        def call():
            _core.size_distributions(chain, 6, np.empty((0, 2)))
    ticks = 0
    stop = False

    def count():
        nonlocal ticks
        while not stop:
            ticks += 1

    counter = threading.Thread(target=count)
    counter.start()
    shares = []
    try:
        # The machine may be busy: the best of three runs counts.
        for _ in range(3):
            begin, started = ticks, time.perf_counter()
            time.sleep(0.1)
            rate = (ticks - begin) / (time.perf_counter() - started)
            begin, started = ticks, time.perf_counter()
            call()
            shares.append((ticks - begin) / (rate * (time.perf_counter() - started)))
    finally:
        stop = True
        counter.join()
    # Held through the work, the interpreter would let the counter run for
    # one switch interval (5 ms) at most.
    assert max(shares) > 0.2, shares
