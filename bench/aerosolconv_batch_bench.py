#!/usr/bin/python3
"""Times `aerosolconv convert` on many small chains: --jobs 2 against
--jobs 1, and the command's own cost per chain beyond the conversion.

    PYTHONPATH=build/python /usr/bin/python3 bench/aerosolconv_batch_bench.py [--chains N] [--runs K] [--scale S]

Writes N small chains (a quarter each .O30, .S80, .S82 and .N10, one to
three files each, with 1 to 3 records or samples per file times S) with
build/bin/datagen into a scratch folder, then runs:

- the command (`python3 -m aerosolconv convert FOLDER -o OUT --jobs J`) K
  times for J = 1 and 2 in alternation: wall time and CPU time (user +
  system of the command and its workers), medians, and the median of the
  wall-time ratios of the two runs of each round;
- the conversion alone: `aerosolconv.export_csv` of every chain's first file
  in one process, without finding the chains, temporary names or renames
  (the same C++ exporters the command calls), medians;
- the batch in this process, and with two worker processes, to split the CPU time between the main process
  (finding the chains, handing them over, collecting the outcomes) and the
  workers (converting).

With --chain-commands [WHAT...] (info, frames, tidy, netcdf, plot; all when
none is named) it also times these faces of the package on each 3000-sample
SMPS benchmark chain (`datagen smps-benchmark-chain`: .S80 shared gas, .S82
a gas of every sample's own) against Sizerconv's CSV conversion of the same
chain, alternating, K times: `aerosolconv info CHAIN`, a script that opens
the chain and builds its frames (the sample table, and distribution() or
counts()), `aerosolconv convert CHAIN --to tidy` and `--to netcdf`, and
`aerosolconv plot CHAIN`. From each the same command on the small shipped
example of its kind is taken off (the interpreter's start, the imports and
what a process pays once), and the rest is set against the conversion's
time, wall and CPU (user + system), medians. --plot is --chain-commands plot.
With --chains 0 only these run.

The machine's load average is printed before and after: other programs on
the same cores stretch the wall times (then the CPU times tell more).
"""

import argparse
import concurrent.futures
import multiprocessing
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE = pathlib.Path(__file__).resolve().parents[1]


def make_chains(folder, count, datagen, scale):
    quarter = count // 4
    commands = []
    for i in range(quarter):
        commands += [
            ["o30-chain", folder, f"ops{i:05d}", 3 * scale, 2 * scale],
            ["s80-chain", folder, f"s80_{i:05d}", 266, scale, scale],
            ["s82-chain", folder, f"s82_{i:05d}", 268, 2 * scale],
            ["n10-chain", folder, f"dvm{i:05d}", 3 * scale, 2 * scale],
        ]
    for i in range(count - 4 * quarter):
        commands.append(["n10-chain", folder, f"extra{i:05d}", 3 * scale])
    for args in commands:
        subprocess.run([datagen, *map(str, args)], check=True, stdout=subprocess.DEVNULL)


def command_run(folder, out, jobs):
    shutil.rmtree(out, ignore_errors=True)
    before = os.times()
    start = time.perf_counter()
    done = subprocess.run(
        [sys.executable, "-m", "aerosolconv", "convert", str(folder), "-o", str(out), "--jobs", str(jobs)],
        capture_output=True,
        text=True,
    )
    wall = time.perf_counter() - start
    after = os.times()
    if done.returncode != 0:
        raise SystemExit(f"the command failed: {done.stdout} {done.stderr}")
    cpu = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return wall, cpu


def conversion_alone(chains, out):
    import aerosolconv as ac

    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    before = os.times()
    start = time.perf_counter()
    for chain in chains:
        ac.export_csv(chain.first, os.path.join(out, os.path.basename(chain.first) + ".csv"), kind=chain.kind)
    wall = time.perf_counter() - start
    after = os.times()
    return wall, (after.user - before.user) + (after.system - before.system)


def split_run(folder, out, workers):
    """CPU time of a batch in this process: (this process, its workers);
    workers 0 converts in this process."""
    from aerosolconv import batch

    shutil.rmtree(out, ignore_errors=True)
    pool = None
    if workers:
        context = multiprocessing.get_context("fork")
        pool = concurrent.futures.ProcessPoolExecutor(workers, mp_context=context, initializer=batch.worker_init)
    before = os.times()
    batch.convert([folder], out, "csv", executor=pool)
    after_own = os.times()
    if pool:
        pool.shutdown()
    after = os.times()
    own = (after_own.user - before.user) + (after_own.system - before.system)
    children = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return own, children


def timed(command, check=True):
    """Wall and CPU time (user + system) of a command run to its end (which
    must succeed, if `check`)."""
    before = os.times()
    start = time.perf_counter()
    done = subprocess.run(command, capture_output=True, text=True)
    wall = time.perf_counter() - start
    after = os.times()
    if check and done.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {done.stdout} {done.stderr}")
    return wall, (after.children_user - before.children_user) + (after.children_system - before.children_system)


# The Python faces timed on a whole 3000-sample chain, each as the command
# (or, for frames, the script) a user runs.
FRAMES = ("import sys, aerosolconv as ac\n"
          "m = ac.open(sys.argv[1]); m.samples\n"
          "m.distribution() if m.kind == 'S80' else m.counts()\n")
CHAIN_COMMANDS = ("info", "frames", "tidy", "netcdf", "plot")


# The small shipped example of each kind: the same command on it is the
# baseline taken off, so the interpreter's start, the imports and what a
# process pays once (pandas' first data frames, matplotlib's first figure)
# are not counted, only what the 3000 samples cost.
EXAMPLE_OF = {".S80": SOURCE / "examples" / "scan_1.S80", ".S82": SOURCE / "examples" / "scan.S82"}


def chain_command(what, first, scratch):
    """The command of `what` on the chain of `first`, and the same command on
    the small example of its kind."""
    def command(path):
        if what == "frames":
            return [sys.executable, "-c", FRAMES, str(path)]
        if what == "info":
            return [sys.executable, "-m", "aerosolconv", "info", str(path)]
        if what == "plot":
            return [sys.executable, "-m", "aerosolconv", "plot", str(path), "-o", str(scratch / "plot.png"), "--force"]
        return [sys.executable, "-m", "aerosolconv", "convert", str(path), "-o", str(scratch / what), "--to", what,
                "--force"]

    return command(first), command(EXAMPLE_OF[pathlib.Path(first).suffix])


def chain_bench(scratch, datagen, runs, commands):
    """The Python faces on the 3000-sample SMPS chains against Sizerconv's
    CSV of the same chain, alternating: each one's time beyond the same
    command on the small example of the kind (the interpreter's start, the
    imports, first-use costs) over the conversion's, wall and CPU, medians."""
    sizerconv = str(pathlib.Path(datagen).with_name("Sizerconv"))
    for extension, version, gas in ((".S80", 266, "shared"), (".S82", 268, "own-gas")):
        folder = scratch / f"chain-{gas}"
        folder.mkdir()
        subprocess.run([datagen, "smps-benchmark-chain", folder, "bench", extension, str(version), gas], check=True,
                       stdout=subprocess.DEVNULL)
        first = folder / f"bench_1{extension}"
        csv = []
        timings = {what: ([], []) for what in commands}
        for _ in range(runs):
            csv.append(timed([sizerconv, f"{first}??{scratch / 'chain.csv'}"]))
            for what in commands:
                command, imports = chain_command(what, first, scratch)
                timings[what][0].append(timed(command))
                timings[what][1].append(timed(imports))
        med = statistics.median
        load = " ".join(f"{v:.2f}" for v in os.getloadavg())
        c_wall, c_cpu = med([t[0] for t in csv]), med([t[1] for t in csv])
        print(f"{extension} {gas} chain, 3000 samples (load {load}): Sizerconv CSV wall {c_wall:.3f} s, "
              f"CPU {c_cpu:.3f} s")
        for what in commands:
            done, started = timings[what]
            wall = med([t[0] for t in done]) - med([t[0] for t in started])
            cpu = med([t[1] for t in done]) - med([t[1] for t in started])
            print(f"  {what:<7} beyond the small example: wall {wall:7.3f} s ({wall / c_wall:5.2f}x), "
                  f"CPU {cpu:7.3f} s ({cpu / c_cpu:5.2f}x)", flush=True)


def batch_bench(scratch, args):
    """The batch of many small chains: --jobs 1 and 2, the conversion alone, the split of the CPU time."""
    from aerosolconv import batch

    folder = scratch / "in"
    folder.mkdir()
    make_chains(folder, args.chains, args.datagen, args.scale)
    chains, problems = batch.find_chains([folder])
    assert len(chains) == args.chains and not problems
    print(f"{args.chains} chains, {sum(len(c.files) for c in chains)} files; load average before: "
          f"{' '.join(f'{v:.2f}' for v in os.getloadavg())}")

    runs = {1: [], 2: []}
    alone, inline, splits = [], [], []
    for _ in range(args.runs):
        for jobs in (1, 2):
            runs[jobs].append(command_run(folder, scratch / "out", jobs))
        alone.append(conversion_alone(chains, scratch / "alone"))
        inline.append(split_run(folder, scratch / "split", 0))
        splits.append(split_run(folder, scratch / "split", 2))

    def med(values):
        return statistics.median(values)

    wall1, cpu1 = med([w for w, _ in runs[1]]), med([c for _, c in runs[1]])
    wall2, cpu2 = med([w for w, _ in runs[2]]), med([c for _, c in runs[2]])
    alone_wall, alone_cpu = med([w for w, _ in alone]), med([c for _, c in alone])
    own, workers = med([o for o, _ in splits]), med([w for _, w in splits])
    one = med([o for o, _ in inline])
    n = args.chains
    print(f"command --jobs 1: wall {wall1:.3f} s, CPU {cpu1:.3f} s (medians of {args.runs})")
    print(f"command --jobs 2: wall {wall2:.3f} s, CPU {cpu2:.3f} s")
    print(f"--jobs 2 faster than --jobs 1 by wall time: {wall1 / wall2:.2f}x")
    # Each run times --jobs 1 and --jobs 2 one after the other, while the
    # machine is in the same state: the ratio within a run moves less
    # than either time does from run to run.
    paired = sorted(w1 / w2 for (w1, _), (w2, _) in zip(runs[1], runs[2]))
    print(f"the same within each run: median {med(paired):.2f}x (from {paired[0]:.2f}x to {paired[-1]:.2f}x)")
    # On two free cores the wall time of --jobs 2 is the main process's
    # part plus half the workers' part (the chains go to whichever worker
    # is free); against the CPU time of the same batch in one process
    # that gives the speed-up a busy machine hides.
    print(f"batch in one process: CPU {one:.3f} s; with two workers: main process {own:.3f} s, the two workers "
          f"{workers:.3f} s together: on two free cores {one / (own + workers / 2):.2f}x "
          f"(one process over main + workers / 2)")
    print(f"conversion alone: wall {alone_wall:.3f} s, CPU {alone_cpu:.3f} s")
    print(f"the command's own cost per chain (--jobs 1 minus the conversion alone): "
          f"wall {(wall1 - alone_wall) / n * 1000:.2f} ms, CPU {(cpu1 - alone_cpu) / n * 1000:.2f} ms "
          f"(start of the interpreter included)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chains", type=int, default=1000, help="small chains of the batch (0: no batch runs)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scale", type=int, default=1, help="records (samples) per file times this")
    parser.add_argument("--datagen", default=str(SOURCE / "build" / "bin" / "datagen"))
    parser.add_argument("--plot", action="store_true", help="also time plots of the 3000-sample SMPS chains")
    parser.add_argument("--chain-commands", nargs="*", choices=CHAIN_COMMANDS, metavar="WHAT",
                        help="also time these faces on the 3000-sample SMPS chains (all when none is named): "
                        + ", ".join(CHAIN_COMMANDS))
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="aerosolconv-bench-") as scratch:
        scratch = pathlib.Path(scratch)
        if args.chains > 0:
            batch_bench(scratch, args)
        commands = list(args.chain_commands or CHAIN_COMMANDS) if args.chain_commands is not None else []
        if args.plot and "plot" not in commands:
            commands.append("plot")
        if commands:
            chain_bench(scratch, args.datagen, args.runs, commands)
        print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
