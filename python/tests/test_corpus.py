"""Every input of the readers' fuzz corpora opens through the package without
a crash or a hang: a data frame, warnings or one of the package's exceptions;
so do the size distributions of the SMPS inputs that open.
The inputs become file chains as the fuzz targets make them (corpus_chains);
a child interpreter reads them, so a crash fails the test instead of ending
the test run. The chain found from the files' headers alone (as the command
sorts an archive into chains) is the chain the full read finds, and what
`info` reads of SMPS chains without their arrays is what the full read
finds."""

import subprocess
import sys

import pytest

from conftest import SOURCE, program

CORPORA = {"ropc_fuzz": ".O30", "smps_fuzz": ".S80", "smps2_fuzz": ".S82", "dvm_fuzz": ".N10"}

REPLAY = r"""
import sys, warnings
import numpy as np
import aerosolconv as ac
from aerosolconv import batch, info
warnings.simplefilter("ignore", ac.DataFileWarning)
opened = refused = 0
for line in sys.stdin:
    path = line.rstrip("\n")
    try:
        chain = batch.chain_files(path)[1]  # from the headers alone
    except (ac.DataFileError, OSError):
        chain = None
    try:
        m = ac.open(path)
    except (ac.DataFileError, OSError):
        refused += 1
        assert chain is None, path
        continue
    opened += 1
    assert chain == m.files, (path, chain, m.files)
    str(m.samples)
    if m.kind in ("S80", "S82"):
        # What info tells from the records' times alone (their arrays
        # skipped) is what the full read tells.
        brief = info._smps_brief(path, None)
        readable = m.samples["Readable"].to_numpy()
        assert np.array_equal(brief.readable, readable), path
        assert brief.times.equals(m.samples.index.where(readable)), path
        assert brief.recorded_utc_offsets.equals(m.recorded_utc_offsets.reset_index(drop=True)), path
        m.counts()
        m.size_distribution_long()
        m.size_distribution_stats()
        for wide in (m.distribution, m.size_distribution, m.size_distribution_bounds):
            try:
                wide()
            except ac.DiameterMismatchError:
                pass
    else:
        m.distribution().to_numpy()
print(opened, refused)
"""


@pytest.mark.parametrize("target", list(CORPORA))
def test_corpus_inputs_open_or_are_refused(target, tmp_path):
    corpus = SOURCE / "fuzz" / "corpus" / target
    listed = subprocess.run([program("corpus_chains"), tmp_path, CORPORA[target], corpus], check=True,
                            capture_output=True, text=True)
    paths = listed.stdout
    done = subprocess.run([sys.executable, "-c", REPLAY], input=paths, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stderr == ""  # nothing printed, no warning of another kind
    opened, refused = map(int, done.stdout.split())
    assert opened + refused == len(paths.splitlines())
    assert opened > 0 and refused > 0
