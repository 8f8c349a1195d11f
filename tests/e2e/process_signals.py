"""What a test process can see of another process's signal handling."""
import time


def catches(pid, signo):
    """Whether process `pid` has a handler for `signo` (its SigCgt mask)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            caught = next(int(line.split()[1], 16) for line in f if line.startswith("SigCgt:"))
    except (OSError, StopIteration):
        return False
    return caught & (1 << (signo - 1)) != 0


def wait_until_it_catches(proc, signo, timeout=10):
    """Waits until `proc` has its handler for `signo`: sent before that, the
    signal ends the process by its default action before the program has any
    say (a sanitizer build on a loaded machine can take most of a second to
    get there)."""
    deadline = time.monotonic() + timeout
    while not catches(proc.pid, signo):
        if proc.poll() is not None:
            raise AssertionError(f"quadweb ended early with {proc.returncode}")
        if time.monotonic() > deadline:
            raise AssertionError(f"quadweb has no handler for signal {signo} after {timeout} s")
        time.sleep(0.02)
