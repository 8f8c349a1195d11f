"""What the tests run under. A cross build's tests start the program
through an emulator (qemu-user), named in QUADWEB_EMULATOR, which cannot
serve all a processor can; a case it cannot serve is skipped by name, with
the reason, never passed over silently."""
import os
import signal

EMULATOR = os.environ.get("QUADWEB_EMULATOR", "")

# qemu-user runs each of the program's threads on a thread of its own, and
# starts one for itself: at the process limit it cannot start the program.
NO_THREAD = "qemu-user needs threads of its own, which the process limit refuses"
# qemu-user keeps real-time signals for itself and moves the program's onto
# others: what the program is sent is not what it gets.
REAL_TIME_SIGNALS = "qemu-user keeps the real-time signals for itself"
# qemu-user has a handler of its own for every signal from its start: /proc
# cannot show when the program it runs has set its own.
SIGNAL_HANDLERS = "qemu-user catches every signal itself, so /proc cannot show the program's handlers"
# qemu-user's own mappings are in the process's address space (its code
# buffer alone is 128 MB: under a 200 MB limit it cannot start at all).
ADDRESS_SPACE = "qemu-user's own mappings (a 128 MB code buffer) share the address-space limit"


def why_not(case):
    """Why the emulator cannot serve `case` (one of the reasons above), or ""
    where there is no emulator."""
    return f"under {EMULATOR}: {case}" if EMULATOR else ""


def is_real_time(signo):
    return signal.SIGRTMIN <= signo <= signal.SIGRTMAX
