"""Writes the disk refuses, through the real executable. A full disk is a tmpfs of 3 MB mounted for
the test (as root); the file-size limit (RLIMIT_FSIZE, what ulimit -f sets) refuses a write the same
way, with EFBIG instead of ENOSPC, and needs no privilege: each that this machine offers is tried, and
the test says it skipped where neither is. A base directory the log file cannot be made in is a
read-only bind mount (as root), and anywhere a file standing where the logs folder goes; a released
game's data directory whose logs folder is there but may not be written in, by permissions."""
import os
import resource
import shutil
import subprocess
import tempfile
import time

import harness
from harness import check, collect, file_holds, main, wait_until

# One tick's writes that do not fit: an append to a file of one record, a write over an existing
# file, and a save of a state holding 4 MB. The report goes to the base directory, which has room.
WRITES = r'''
def tick args
  return unless Kernel.tick_count == 5
  out = []
  out << "first=#{$qvk.write_file("records.txt", "record 1\n")}"
  out << "append=#{$qvk.append_file("records.txt", "a" * 5_000_000)}"
  out << "size=#{($qvk.read_file("records.txt") || "").size}"
  out << "write=#{$qvk.write_file("old.txt", "b" * 5_000_000)}"
  args.state.blob = "s" * 4_000_000
  $qvk.save_state
  args.state.blob = nil
  out << "new=#{$qvk.append_file("new1.txt", "z" * 5_000_000)}"
  out << "new_stat=#{$qvk.stat_file("new1.txt").inspect}"
  out << "new_root=#{$qvk.append_file_root("NEW_ROOT", "z" * 5_000_000)}"
  $qvk.write_file_root("report.txt", (out + ["DONE"]).join("\n"))
end
'''

LIMIT_BYTES = 3 << 20


def mount(args, target):
    """Runs mount with args onto target; True when it worked."""
    try:
        return subprocess.run(["mount"] + args + [target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def unmount(target):
    """Unmounts target; a mount still busy for a moment after the engine ended is retried, then
    detached lazily so the sandbox can go."""
    if wait_until(lambda: subprocess.run(["umount", target], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL).returncode == 0, time.time() + 20, interval=0.2):
        return
    subprocess.run(["umount", "-l", target], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class SmallDisk:
    """A game directory on a tmpfs of 3 MB."""
    name = "a 3 MB file system"
    reason = "no space is left on the disk"

    def __init__(self, sb):
        self.point = sb.path("small")
        os.makedirs(self.point)
        self.mounted = mount(["-t", "tmpfs", "-o", "size=3m", "tmpfs"], self.point)
        self.game_name = "small/game"

    def available(self):
        return self.mounted

    def run(self, sb, game, **kwargs):
        return sb.run(game, **kwargs)

    def close(self):
        if self.mounted:
            unmount(self.point)


class FileSizeLimit:
    """A game directory on the sandbox's disk, the engine run with RLIMIT_FSIZE of 3 MB (inherited from
    this process, whose own limit is put back at once)."""
    name = "the file-size limit"
    reason = "the file would grow past the largest size allowed"
    game_name = "limited/game"

    def __init__(self, sb):
        pass

    def available(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
        return hard == resource.RLIM_INFINITY or hard >= LIMIT_BYTES

    def run(self, sb, game, **kwargs):
        kept = resource.getrlimit(resource.RLIMIT_FSIZE)
        resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT_BYTES, kept[1]))
        try:
            return sb.run(game, **kwargs)
        finally:
            resource.setrlimit(resource.RLIMIT_FSIZE, kept)

    def close(self):
        pass


def full_disks(sb):
    """Each way this machine offers of running out of room (a small file system, a file-size limit),
    closed after its use; says so when it offers none."""
    tried = 0
    for kind in (SmallDisk, FileSizeLimit):
        disk = kind(sb)
        try:
            if not disk.available():
                print("(%s: not available here)" % disk.name)
                continue
            tried += 1
            yield disk
        finally:
            disk.close()
    if tried == 0:
        print("SKIP: neither a small file system nor a file-size limit can be made here")


def lines_with(log, *texts):
    return [line for line in log.splitlines() if all(t in line for t in texts)]


def test_writes_that_do_not_fit_leave_files_as_they_were_and_each_logs_why(sb):
    for disk in full_disks(sb):
        # The root append goes below the base directory, into the directory that does not fit it.
        new_root = os.path.join(os.path.dirname(disk.game_name), "new2.txt")
        game = sb.game(name=disk.game_name, main_rb=WRITES.replace("NEW_ROOT", new_root),
                       files={"old.txt": "old text\n"})
        report = sb.path("report.txt")
        if os.path.exists(report):
            os.remove(report)
        r = disk.run(sb, game, timeout=90, quit_when=lambda: file_holds(report, "DONE"))
        check(r.returncode == 0, "%s: the engine ended with %r" % (disk.name, r.returncode), r)
        with open(report) as f:
            lines = f.read().split("\n")
        check(lines == ["first=true", "append=false", "size=9", "write=false", "new=false", "new_stat=nil",
                        "new_root=false", "DONE"],
              "%s: the game saw %r" % (disk.name, lines), r)
        # A failed append to a file that was not there makes none.
        for made in (os.path.join(game, "new1.txt"), sb.path(new_root)):
            check(not os.path.lexists(made), "%s: the failed append left %s of %d bytes" % (
                disk.name, made, os.path.getsize(made) if os.path.exists(made) else -1), r)
        with open(os.path.join(game, "records.txt"), "rb") as f:
            records = f.read()
        check(records == b"record 1\n", "%s: the failed append left %d bytes" % (disk.name, len(records)), r)
        with open(os.path.join(game, "old.txt"), "rb") as f:
            check(f.read() == b"old text\n", "%s: the failed write changed old.txt" % disk.name, r)
        left = [n for n in os.listdir(game) if n.endswith(".tmp") or n.startswith("game_state")]
        check(left == [], "%s: the failed writes left %r" % (disk.name, left), r)

        log = r.log()
        appended = lines_with(log, "records.txt")
        check(len(appended) == 1 and "Couldn't append to 'records.txt' below the game directory" in appended[0]
              and "(app/main.rb:6): " + disk.reason in appended[0]
              and "Nothing was appended: the file is as it was." in appended[0],
              "%s: one line for the append, with the system's reason\n%s" % (disk.name, log), r)
        written = lines_with(log, "old.txt")
        check(len(written) == 1 and "Couldn't write 'old.txt'" in written[0] and disk.reason in written[0]
              and "The file is as it was." in written[0],
              "%s: one line for the write, with the system's reason\n%s" % (disk.name, log), r)
        for name in ("new1.txt", new_root):
            made = lines_with(log, "Couldn't append to '%s'" % name)
            check(len(made) == 1 and disk.reason in made[0] and "Nothing was appended" in made[0],
                  "%s: one line for the append to %s, with the system's reason\n%s" % (disk.name, name, log), r)
        saves = lines_with(log, "was not saved to file game_state")
        check(len(saves) == 2 and all("writing the file failed: " + disk.reason in s for s in saves)
              and not lines_with(log, "Couldn't write 'game_state"),
              "%s: one line for each save, with the system's reason\n%s" % (disk.name, log), r)


# A save of a state that does not fit, in each of 45 ticks; then a report to the base directory.
SAVES_EVERY_TICK = r"""
def tick args
  args.state.blob ||= "s" * 4_000_000
  $qvk.serialize_state("state.txt", args.state) if Kernel.tick_count.between?(1, 45)
  return unless Kernel.tick_count == 46
  $qvk.write_file_root("report.txt", "DONE")
end
"""


def test_a_save_that_fails_every_tick_is_told_30_times_then_once_that_no_more_follow(sb):
    # On a full disk a save in every tick logged "State ... was not saved" 60 times a second (166 lines
    # in 4 s); a failed write_file is told 30 times, the last followed by a line saying no more follow.
    for disk in full_disks(sb):
        game = sb.game(name=disk.game_name, main_rb=SAVES_EVERY_TICK)
        report = sb.path("report.txt")
        if os.path.exists(report):
            os.remove(report)
        r = disk.run(sb, game, timeout=120, quit_when=lambda: file_holds(report, "DONE"))
        check(file_holds(report, "DONE"), "%s: the game did not finish" % disk.name, r)
        log = r.log()
        saves = lines_with(log, "was not saved to file state.txt")
        check(len(saves) == 30 and all(disk.reason in s for s in saves),
              "%s: %d lines for 45 failed saves\n%s" % (disk.name, len(saves), log[-3000:]), r)
        lines = log.splitlines()
        last = max(i for i, line in enumerate(lines) if "was not saved to file state.txt" in line)
        check(last + 1 < len(lines) and "(Too many logs entries like this, not logging it again.)" in lines[last + 1],
              "%s: the 30th line is followed by the notice\n%s" % (disk.name, "\n".join(lines[last:last + 3])), r)


QUITS = "def tick args\n  $qvk.request_quit if Kernel.tick_count == 5\nend\n"


def test_the_log_names_the_systems_reason_when_its_file_cannot_be_made(sb):
    # A read-only base directory: the engine and its game on a read-only bind mount.
    source = sb.path("base")
    os.makedirs(source)
    os.link(sb.exe, os.path.join(source, "velmorandi"))
    sb.game(name="base/game", main_rb=QUITS)
    read_only = sb.path("read_only")
    os.makedirs(read_only)
    bound = mount(["--bind", source], read_only)
    cases = []
    try:
        if bound and mount(["-o", "remount,bind,ro"], read_only):
            exe = sb.exe
            sb.exe = os.path.join(read_only, "velmorandi")
            try:
                r = sb.run("game", timeout=60)
            finally:
                sb.exe = exe
            cases.append(("a read-only base directory", r, "Read-only file system: its folder logs/ cannot be made in "
                          + read_only))
        else:
            print("(a read-only mount: not available here)")
    finally:
        if bound:
            unmount(read_only)
    # A file where the logs folder goes, beside the engine.
    game = sb.game(main_rb=QUITS)
    sb.write("logs", "not a folder")
    cases.append(("a file named logs", sb.run(game, timeout=60), "Not a directory)"))
    for name, r, reason in cases:
        check(r.returncode == 0, "%s: the run ended with %r" % (name, r.returncode), r)
        check("Failed to open logfile 'logs/testgame.log' (" + reason in r.stdout
              and "Continuing on without log file" in r.stdout, "%s: the log's reason" % name, r)


NOBODY = 65534


def test_a_released_games_read_only_data_directory_is_told_with_the_systems_reason(sb):
    """The player's data directory and its logs folder are there but may not be written in: the log
    said "(No such file or directory)", errno of a look the virtual file system took after the open
    failed. Root writes anywhere: a root test runs the engine as the user nobody, from a sandbox
    nobody may enter."""
    as_root = os.geteuid() == 0
    root = tempfile.mkdtemp(prefix="velmor-read-only-data-")
    data = os.path.join(root, "xdg", "Test Game")
    try:
        os.chmod(root, 0o777)
        box = harness.Sandbox(root)
        game = box.game(main_rb=QUITS, files={"metadata/velmorandi_production_build": ""})
        os.makedirs(os.path.join(data, "logs"))
        for d in (os.path.join(data, "logs"), data):
            os.chmod(d, 0o555)
        r = box.run(game, "--set", "log.stdout", "true", timeout=60, user=NOBODY if as_root else None,
                    env={"XDG_DATA_HOME": os.path.join(root, "xdg"), "HOME": root})
        check(r.returncode == 0, "the run ended with %r" % r.returncode, r)
        check("Failed to open logfile 'logs/testgame.log' (Permission denied)" in r.stdout
              and "Continuing on without log file" in r.stdout, "the log's reason", r)
    finally:
        for d in (data, os.path.join(data, "logs")):
            if os.path.isdir(d):
                os.chmod(d, 0o755)
        shutil.rmtree(root, ignore_errors=True)


def test_a_released_games_data_directory_without_logs_that_cannot_be_written_names_the_folders_reason(sb):
    """The data directory has no logs/ yet and logs/ cannot be made there: the log said "(No such file
    or directory)" when the engine's own directory had a logs/ folder (as every development run leaves
    one), which the folder was looked for in instead of the data directory. Two ways a directory is
    not writable: a read-only bind mount (as root; it refuses root too), and permissions (run as the
    user nobody when the test runs as root)."""
    as_root = os.geteuid() == 0
    root = tempfile.mkdtemp(prefix="velmor-data-without-logs-")
    xdg = os.path.join(root, "xdg")
    data = os.path.join(xdg, "Test Game")
    try:
        os.chmod(root, 0o777)
        box = harness.Sandbox(root)
        game = box.game(main_rb=QUITS, files={"metadata/velmorandi_production_build": ""})
        os.makedirs(os.path.join(root, "logs"))
        os.makedirs(data)
        # (how the data directory is made unwritable, the reason, the user to run as)
        cases = [("a read-only bind mount", "Read-only file system", None),
                 ("mode 0555", "Permission denied", NOBODY if as_root else None)]
        tried = 0
        for name, reason, user in cases:
            bound = False
            if name == "mode 0555":
                os.chmod(data, 0o555)
            else:
                bound = mount(["--bind", data], data)
                if not (bound and mount(["-o", "remount,bind,ro"], data)):
                    print("(%s: not available here)" % name)
                    if bound:
                        unmount(data)
                    continue
            try:
                r = box.run(game, "--set", "log.stdout", "true", timeout=60, user=user,
                            env={"XDG_DATA_HOME": xdg, "HOME": root})
            finally:
                if bound:
                    unmount(data)
                os.chmod(data, 0o755)
            tried += 1
            check(r.returncode == 0, "%s: the run ended with %r" % (name, r.returncode), r)
            check("Failed to open logfile 'logs/testgame.log' (%s: its folder logs/ cannot be made in %s/)"
                  % (reason, data) in r.stdout and "Continuing on without log file" in r.stdout,
                  "%s: the log's reason" % name, r)
            check(not os.path.exists(os.path.join(data, "logs")), "%s: logs/ was made" % name, r)
        check(tried > 0, "no way to make the data directory unwritable was tried")
    finally:
        if os.path.isdir(data):
            os.chmod(data, 0o755)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main(collect(globals()))
