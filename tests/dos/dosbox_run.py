"""Runs DOS programs in DOSBox, headless: a drive C: holding the given files,
a batch file, and the files the batch leaves behind."""
import os
import shutil
import subprocess
import tempfile
import time

SKIP = 77  # CTest's skip code for these tests

CONF = """\
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=vgaonly
memsize=16
[render]
frameskip=0
[cpu]
core=auto
cputype=auto
cycles={cycles}
[mixer]
nosound=true
[midi]
mpu401=none
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=true
umb=false
ems=true
[autoexec]
mount c "{drive}"
c:
call run.bat
exit
"""


def dosbox_path():
    return shutil.which("dosbox")


def run(files, batch, cycles="max", timeout=120, keep=None):
    """Copies files (DOS name -> host path) to a fresh drive C:, runs batch
    there and returns (drive directory, wall seconds). The caller removes the
    directory (or passes keep to choose it)."""
    drive = keep or tempfile.mkdtemp(prefix="quadweb-dos-")
    for name, path in files.items():
        shutil.copyfile(path, os.path.join(drive, name))
    with open(os.path.join(drive, "RUN.BAT"), "w", newline="\r\n") as f:
        f.write("@echo off\n" + batch + "\n")
    conf = os.path.join(drive, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONF.format(cycles=cycles, drive=drive))
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=drive)
    start = time.monotonic()
    try:
        subprocess.run([dosbox_path(), "-conf", conf, "-exit"], env=env,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout, check=False)
    except subprocess.TimeoutExpired:
        # subprocess.run has ended DOSBox; the batch's result files tell the
        # rest (a program that hung left none).
        print("DOSBox did not finish within %d s" % timeout)
    return drive, time.monotonic() - start


def read(drive, name):
    """A file the batch wrote (DOS names are upper case on the host)."""
    for candidate in (name, name.upper(), name.lower()):
        path = os.path.join(drive, candidate)
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read()
    return None
