"""Running the program as an ordinary user at its process limit, where not
one more thread can be made (root is not held to the limit)."""
import atexit
import functools
import os
import resource
import shutil
import tempfile

NOBODY = 65534


@functools.cache
def copy_for_others(program):
    """A copy of `program` another user can run, wherever the build is (a
    build under /root is out of their reach); removed when the tests end."""
    folder = tempfile.mkdtemp(prefix="quadweb-program-")
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "quadweb")
    shutil.copy(program, copy)
    os.chmod(copy, 0o755)
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return copy


@functools.cache
def home_for_others():
    """A home folder of nobody's own, removed when the tests end."""
    folder = tempfile.mkdtemp(prefix="quadweb-home-")
    os.chown(folder, NOBODY, NOBODY)
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    return folder


def env_for_others(env):
    """`env` as another user has it: a HOME of its own, not root's, which it
    may not write in (Mesa's shader cache, under $HOME/.cache, says on stderr
    that it cannot be made there)."""
    home = home_for_others()
    return dict(env, HOME=home, XDG_CACHE_HOME=os.path.join(home, ".cache"))


def as_nobody_with_no_thread_to_spare():
    """A preexec_fn: the child runs as nobody, its process limit reached."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))
