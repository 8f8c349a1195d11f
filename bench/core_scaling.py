#!/usr/bin/python3
"""How close one run on N threads comes to N independent one-thread copies.

Usage: core_scaling.py PATH/TO/quadweb [--vs OTHER/quadweb]... [--rounds R]
                       [--frames F] [--cores 1,2,4,8,all]

For each N (default 1, 2, 4, 8 and every processor this process may use),
on the first N of those processors, R rounds (default 5) of, in turns:
  copies    N copies of `quadweb --headless --seed 1 --frames F --threads 1
            --stats` started together, copy i pinned to processor i; their
            frames/s added up (each from its own --stats line);
  parallel  one `quadweb --headless --seed 1 --frames N*F --threads N
            --stats` pinned to the N processors: the same frames a core;
  vs        the same parallel run of each OTHER given, for a build to
            compare with, e.g. today's main built in another folder.
The order of the runs turns round from one round to the next, so that a
change in the machine's load falls on each alike. Each parallel run's CPUs
busy is its user + system time over its wall time, from the kernel's
accounting of the finished process: what a run keeps busy whatever the
load, where idle workers show; the copies' is the sum of each copy's, what
the same load left them. Prints every round, then a table of medians;
"÷ copies" is the median of each round's parallel ÷ copies (the ratio is
taken within a round, so a load that moves between rounds cancels); "a CPU
÷" the same for frames a CPU busy, which leaves out how much of the machine
the load left each (on a loaded machine the copies, each alone on its
processor, may get more of it than the threads of one run).
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

STATS = re.compile(r"(\d+) frames/s")


def affinity():
    return sorted(os.sched_getaffinity(0))


def start(quadweb, cpus, frames, threads):
    cmd = [quadweb, "--headless", "--seed", "1", "--frames", str(frames), "--threads",
           str(threads), "--stats"]
    cpuset = set(cpus)
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True,
                            preexec_fn=lambda: os.sched_setaffinity(0, cpuset))


def reap(procs, t0):
    """Waits for every process, in the order they end. For each: frames/s
    from its --stats line, and the CPUs it kept busy (its user + system time
    over the wall time from t0 to its end)."""
    by_pid = {p.pid: i for i, p in enumerate(procs)}
    out = [None] * len(procs)
    for _ in procs:
        pid, status, usage = os.wait4(-1, 0)
        wall = time.monotonic() - t0
        proc = procs[by_pid[pid]]
        err = proc.stderr.read()
        proc.stderr.close()
        proc.returncode = os.waitstatus_to_exitcode(status)
        m = STATS.search(err)
        if proc.returncode != 0 or m is None:
            sys.exit("core_scaling: %s ended with %d: %s" % (proc.args[0], proc.returncode,
                                                             err.strip()))
        out[by_pid[pid]] = (int(m.group(1)), (usage.ru_utime + usage.ru_stime) / wall)
    return out


def copies(quadweb, cpus, frames):
    """The copies' frames/s added up, and the CPUs they kept busy together."""
    t0 = time.monotonic()
    ended = reap([start(quadweb, [c], frames, 1) for c in cpus], t0)
    return sum(fps for fps, _ in ended), sum(busy for _, busy in ended)


def parallel(quadweb, cpus, frames):
    t0 = time.monotonic()
    return reap([start(quadweb, cpus, frames * len(cpus), len(cpus))], t0)[0]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("quadweb")
    ap.add_argument("--vs", action="append", default=[],
                    help="another quadweb whose parallel run goes in the same turns")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--frames", type=int, default=400000, help="frames a core (400000)")
    ap.add_argument("--cores", default="1,2,4,8,all")
    a = ap.parse_args()
    mine = affinity()
    counts = []
    for word in a.cores.split(","):
        n = len(mine) if word == "all" else int(word)
        if 1 <= n <= len(mine) and n not in counts:
            counts.append(n)
    others = {"vs" if len(a.vs) == 1 else "vs%d" % (i + 1): q for i, q in enumerate(a.vs)}
    for k, q in others.items():
        print("%s: %s" % (k, q))
    kinds = ["copies", "parallel"] + list(others)
    print("processors: %s; %s frames a core; load average %s" %
          (",".join(map(str, mine)), a.frames, " ".join(open("/proc/loadavg").read().split()[:3])))
    results = {}
    for n in counts:
        cpus = mine[:n]
        rows = {k: [] for k in kinds}
        for r in range(a.rounds):
            order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
            got = {}
            for k in order:
                if k == "copies":
                    got[k] = copies(a.quadweb, cpus, a.frames)
                else:
                    got[k] = parallel(a.quadweb if k == "parallel" else others[k], cpus, a.frames)
            for k in kinds:
                rows[k].append(got[k])
            line = "N=%d round %d: copies %d (%.1f CPUs)" % (n, r + 1, *got["copies"])
            for k in kinds[1:]:
                line += ", %s %d (%.2f of copies, %.1f CPUs)" % (
                    k, got[k][0], got[k][0] / got["copies"][0], got[k][1])
            print(line, flush=True)
        results[n] = rows
    print()
    head = "| N | copies, frames/s | CPUs busy | --threads N | ÷ copies | CPUs busy | a CPU ÷ |"
    rule = "|---:|---:|---:|---:|---:|---:|---:|"
    for k in others:
        head += " %s | ÷ copies | CPUs busy | a CPU ÷ | parallel ÷ %s |" % (k, k)
        rule += "---:|---:|---:|---:|---:|"
    print(head)
    print(rule)
    for n, rows in results.items():
        med = statistics.median
        line = "| %d | %s | %.1f |" % (n, "{:,}".format(round(med(x[0] for x in rows["copies"]))),
                                       med(x[1] for x in rows["copies"]))
        for k in kinds[1:]:
            line += " %s | %.2f | %.1f | %.2f |" % (
                "{:,}".format(round(med(x[0] for x in rows[k]))),
                med(x[0] / c[0] for x, c in zip(rows[k], rows["copies"])),
                med(x[1] for x in rows[k]),
                med((x[0] / x[1]) / (c[0] / c[1]) for x, c in zip(rows[k], rows["copies"])))
            if k != "parallel":
                line += " %.2f |" % med(x[0] / y[0] for x, y in zip(rows["parallel"], rows[k]))
        print(line)
    print("load average %s" % " ".join(open("/proc/loadavg").read().split()[:3]))


if __name__ == "__main__":
    main()
