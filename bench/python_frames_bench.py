#!/usr/bin/python3
"""Reading into data frames against the CSV export, on the benchmark inputs of
the C++ export benchmarks:

  SMPS: 3-file chains of 3000 samples x 1350 bins (datagen smps-benchmark-chain),
        .S80 v266 and .S82 v268, shared gas and a gas of every sample's own;
  .O30: a 3-file chain of 65535 records with 16 channels (datagen o30-chain).

For each input, in a fresh interpreter per run, after it has read the small
shipped examples once (so the first-use costs of pandas are not counted):
  frames:  aerosolconv.open() and distribution() (the sample table and the
           wide counts), the data frames a user asks for first; where the
           samples have diameters of their own (own gas), counts() instead;
  all:     the same and counts(), the long form (SMPS): every data frame;
  dN:      aerosolconv.open(), size_distribution() and
           size_distribution_stats() (SMPS, where the samples share their
           bins);
  csv:     aerosolconv.export_csv(), the converter's own export in the same
           process (the C++ reader and exporter, no .tmp, nothing written back).
Printed per run kind: the median wall time and the median CPU time of the
process (all its threads; on a busy machine steadier than the wall time),
each with its ratio to csv, the bytes of the arrays the data frames hold, and
the median peak resident memory of the run above that of an interpreter that
has only read the examples, against those bytes.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_frames_bench.py [--runs N] [--build build]
"""

import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile

CHILD = r"""
import sys, time, warnings
import aerosolconv as ac
what, path, out, warm = sys.argv[1:5]
warnings.simplefilter("error", ac.DataFileWarning)
# A small file of the same kind first: what a process pays once (pandas'
# first data frames, the first pages of the heap) is not counted.
for example in warm.split(","):
    m = ac.open(example)
    m.distribution() if m.kind in ("O30", "N10") else m.counts()
    ac.export_csv(example, out)
started, cpu = time.perf_counter(), time.process_time()
held = 0
if what == "import":
    pass
elif what == "csv":
    ac.export_csv(path, out)
else:
    m = ac.open(path)
    frames = [m.samples]
    if what == "dN":
        frames += [m.size_distribution(), m.size_distribution_stats()]
    else:
        try:
            frames.append(m.distribution())
        except ac.DiameterMismatchError:  # every sample its own diameters
            frames.append(m.counts())
        if what == "all" and m.kind in ("S80", "S82"):
            frames.append(m.counts())
seconds, cpu = time.perf_counter() - started, time.process_time() - cpu
if what not in ("csv", "import"):
    for f in frames:
        held += f.index.nbytes if hasattr(f.index, "nbytes") else 0
        held += int(f.memory_usage(index=False, deep=True).sum())
print(seconds, cpu, held)
"""


EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"
WARM = ",".join(str(EXAMPLES / name) for name in ("optical_1.O30", "scan_1.S80", "scan.S82", "scan.N10"))


def run(what, path, out, env):
    """Wall and CPU seconds and array bytes the child reports, and its peak
    resident bytes."""
    child = subprocess.Popen([sys.executable, "-c", CHILD, what, str(path), str(out), WARM],
                             stdout=subprocess.PIPE, env=env, text=True)
    stdout = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.stdout.close()
    if status != 0:
        sys.exit(f"{what} {path} failed")
    seconds, cpu, held = stdout.split()
    return float(seconds), int(held), usage.ru_maxrss * 1024, float(cpu)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--build", default=pathlib.Path(__file__).resolve().parents[1] / "build")
    parser.add_argument("--only", nargs="*", help="input names to run (default: all)")
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    datagen = build / "bin" / "datagen"
    env = dict(os.environ, PYTHONPATH=str(build / "python"))

    with tempfile.TemporaryDirectory(prefix="frames-bench-") as scratch:
        scratch = pathlib.Path(scratch)
        inputs = {}
        for ext, version in ((".S80", 266), (".S82", 268)):
            for gas in ("shared", "own-gas"):
                name = f"{ext[1:]} {gas}"
                listed = subprocess.run([datagen, "smps-benchmark-chain", scratch, name.replace(" ", "-"), ext,
                                         str(version), gas], check=True, capture_output=True, text=True)
                inputs[name] = listed.stdout.split()[0]
        listed = subprocess.run([datagen, "o30-chain", scratch, "ops", "21845", "21845", "21845"], check=True,
                                capture_output=True, text=True)
        inputs["O30 65535 records"] = listed.stdout.split()[0]

        base_peak = run("import", "", scratch / "warm.csv", env)[2]
        load = os.getloadavg()
        print(f"{os.cpu_count()} cores, load average {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}; "
              f"{args.runs} runs each, medians; peak of an interpreter that has read the small examples: "
              f"{base_peak / 1e6:.0f} MB")
        print(f"{'input':<18} {'run':<6} {'s':>7} {'/ csv':>6} {'cpu s':>7} {'/ csv':>6} {'arrays MB':>10} "
              f"{'peak MB':>8} {'peak/arr':>8}")
        for name, path in inputs.items():
            if args.only and name not in args.only:
                continue
            out = scratch / "out.csv"
            kinds = ["frames"]
            if not name.startswith("O30"):
                kinds += ["all"] + (["dN"] if "shared" in name else [])
            # Interleaved, so a change in the machine's load falls on all alike.
            results = {what: [] for what in ["csv"] + kinds}
            for _ in range(args.runs):
                for what in results:
                    results[what].append(run(what, path, out, env))
            csv_s = statistics.median(r[0] for r in results["csv"])
            csv_cpu = statistics.median(r[3] for r in results["csv"])
            print(f"{name:<18} {'csv':<6} {csv_s:7.3f} {'':>6} {csv_cpu:7.3f}")
            for what in kinds:
                runs = results[what]
                seconds = statistics.median(r[0] for r in runs)
                cpu = statistics.median(r[3] for r in runs)
                held = runs[0][1]
                peak = statistics.median(r[2] for r in runs) - base_peak
                print(f"{'':<18} {what:<6} {seconds:7.3f} {seconds / csv_s:6.2f} {cpu:7.3f} {cpu / csv_cpu:6.2f} "
                      f"{held / 1e6:10.1f} {peak / 1e6:8.1f} {peak / held:8.2f}", flush=True)
        load = os.getloadavg()
        print(f"load average at the end {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}")


if __name__ == "__main__":
    main()
