"""How much of one core processes use, from the kernel's own accounting."""
import os
import time

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """User + system time the process has used so far, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def cpu_shares(pids, seconds):
    """Each process's CPU time over the next `seconds` of wall time, as a
    share of one core (1.0 = a whole core)."""
    before = [cpu_seconds(p) for p in pids]
    t0 = time.monotonic()
    time.sleep(seconds)
    after = [cpu_seconds(p) for p in pids]
    wall = time.monotonic() - t0
    return [(a - b) / wall for a, b in zip(after, before)]
