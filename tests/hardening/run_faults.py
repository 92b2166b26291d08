#!/usr/bin/env python3
"""Faults around whole runs of vesk-cli: runs killed at chosen points, a
destination that fills up, and names that file systems allow but programs
trip over. Each check makes its own tree of pictures in a temporary folder.

    run_faults.py VESK_CLI killed-runs|full-disk|names

A picture is never lost: after any fault, every original exists byte-equal in
the source, the destination or both, and the destination holds no file under
a real name that is not byte-equal to some original.
"""
import hashlib
import json
import os
import random
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

TEMPORARY_PREFIX = ".vesk-tmp-"
SKIN = (224, 172, 138)  # red, green, blue


def bmp_bytes(width, height, seed):
    """A 24-bit BMP of skin colour with a little noise, unique per seed."""
    rng = random.Random(seed)
    row_size = (width * 3 + 3) & ~3
    rows = bytearray()
    for _ in range(height):
        row = bytearray()
        for _ in range(width):
            n = rng.randrange(-6, 7)
            r, g, b = (min(255, max(0, c + n)) for c in SKIN)
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        rows += row
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                         len(rows), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    return head + header + bytes(rows)


def big_bmp_bytes(width, height, seed):
    """A large BMP fast to make: one noisy row repeated, a stamp per file."""
    row = bmp_bytes(width, 1, seed)[54:]
    rows = row * height
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0,
                         len(rows), 2835, 2835, 0, 0)
    head = struct.pack("<2sIHHI", b"BM", 54 + len(rows), seed & 0xFFFF, 0, 54)
    return head + header + rows


def jpeg_bytes(width, height, seed, workdir):
    """A JPEG made by cjpeg from a noisy skin-coloured PPM, or None."""
    cjpeg = shutil.which("cjpeg")
    if not cjpeg:
        return None
    rng = random.Random(seed)
    pixels = bytearray()
    for _ in range(width * height):
        n = rng.randrange(-6, 7)
        pixels += bytes(min(255, max(0, c + n)) for c in SKIN)
    ppm = os.path.join(workdir, "in.ppm")
    with open(ppm, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (width, height) + bytes(pixels))
    return subprocess.run([cjpeg, "-quality", "90", ppm], check=True,
                          stdout=subprocess.PIPE).stdout


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digest(path):
    with open(path, "rb") as f:
        return digest(f.read())


def make_tree(root, folders, per_folder, big=0, workdir=None):
    """Writes pictures under root; returns {relative path: digest}."""
    originals = {}
    seed = 0
    jpeg_cache = {}
    for f in range(folders):
        folder = os.path.join(root, "f%02d" % f, "sub") if f % 3 == 2 else \
            os.path.join(root, "f%02d" % f)
        os.makedirs(folder, exist_ok=True)
        for i in range(per_folder):
            seed += 1
            # Names repeat across folders so that the destination needs
            # numbered names.
            name = "p%02d" % i
            if i % 4 == 3 and workdir:
                key = seed % 7
                if key not in jpeg_cache:
                    jpeg_cache[key] = jpeg_bytes(120 + key, 110, seed, workdir)
                data = jpeg_cache[key]
                if data is None:
                    data = bmp_bytes(104 + seed % 20, 104, seed)
                    name += ".bmp"
                else:
                    # Unique bytes after the end of the picture.
                    data = data + struct.pack("<I", seed)
                    name += ".jpg"
            else:
                data = bmp_bytes(104 + seed % 20, 104, seed)
                name += ".bmp"
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write(data)
            originals[os.path.relpath(path, root)] = digest(data)
    for b in range(big):
        seed += 1
        data = big_bmp_bytes(1200, 900, seed)
        path = os.path.join(root, "big%02d.bmp" % b)
        with open(path, "wb") as out:
            out.write(data)
        originals[os.path.relpath(path, root)] = digest(data)
    return originals


def walk_files(root):
    for folder, _, files in os.walk(root):
        for name in files:
            yield os.path.join(folder, name)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_nothing_lost(originals, source, destination, allow_temporaries):
    """The invariant every fault must keep; returns the destination digests."""
    in_destination = {}
    for path in walk_files(destination):
        name = os.path.basename(path)
        if name.startswith(TEMPORARY_PREFIX):
            check(allow_temporaries, "temporary file left: " + path)
            continue
        in_destination.setdefault(file_digest(path), []).append(path)
    wanted = set(originals.values())
    for d, paths in in_destination.items():
        check(d in wanted, "half-written or foreign file under a real name: "
              + ", ".join(paths))
    for rel, d in originals.items():
        path = os.path.join(source, rel)
        if os.path.exists(path):
            check(file_digest(path) == d, "source damaged: " + path)
        else:
            check(d in in_destination, "picture lost: " + rel)
    return in_destination


def summary_count(stdout, label):
    """A count from the summary's lines ("エラー数\t\t3")."""
    for line in stdout.replace("\r\n", "\n").split("\n"):
        if line.startswith(label):
            return int(line.split("\t")[-1])
    raise Failure("no summary line %r in %r" % (label, stdout[-400:]))


def journal_folder():
    state = os.environ.get("XDG_STATE_HOME") or os.path.join(
        os.path.expanduser("~"), ".local", "state")
    return os.path.join(state, "vesk", "runs")


def journal_lines(path):
    """The complete lines of a journal (0 while it does not exist yet)."""
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except FileNotFoundError:
        return 0


def restore_sources(pristine, source, originals):
    """Puts back every source a run moved away, so that each killed run has
    the whole tree to work on and kills never run out of work."""
    for rel in originals:
        path = os.path.join(source, rel)
        if not os.path.exists(path):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            shutil.copyfile(os.path.join(pristine, rel), path)


def new_journal(before):
    """The journal a run started since `before` (a set of names) writes."""
    try:
        names = set(os.listdir(journal_folder())) - before
    except FileNotFoundError:
        return None
    names = [n for n in names if n.endswith(".jsonl")]
    return os.path.join(journal_folder(), names[0]) if names else None


def run_until(proc, reached):
    """Waits until reached() is true or the run ends; kills the run at the
    event. True when the kill landed on a running process."""
    while proc.poll() is None:
        if reached():
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            # A run that ended between the look and the signal was not killed.
            return proc.returncode == -signal.SIGKILL
        time.sleep(0.0002)
    return False


def killed_runs(cli, work):
    """Kills runs at events spread over a whole moving run: at its start
    (listing and counting), after the journal has reached a chosen line
    (copies announced, copies named, sources deleted) and after a chosen
    number of sources is gone (mid-batch). The points are chosen by what the
    run has done, never by a clock, so they land on a fast machine and on a
    slow one alike; the sources are put back before each run."""
    source = os.path.join(work, "source")
    destination = os.path.join(work, "destination")
    pristine = os.path.join(work, "pristine")
    originals = make_tree(source, 12, 25, big=12, workdir=work)
    shutil.copytree(source, pristine)
    command = [cli, "--delete-source", "--quiet", "--jobs", "4", source,
               destination]
    # How many journal lines a whole run writes, from a run of its own.
    calibration = os.path.join(work, "calibration")
    shutil.copytree(pristine, os.path.join(calibration, "source"))
    env = dict(os.environ, XDG_STATE_HOME=os.path.join(calibration, "state"))
    subprocess.run([cli, "--delete-source", "--quiet", "--jobs", "4",
                    os.path.join(calibration, "source"),
                    os.path.join(calibration, "destination")],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env=env, check=True)
    runs = os.path.join(calibration, "state", "vesk", "runs")
    whole_run_lines = journal_lines(os.path.join(runs, os.listdir(runs)[0]))
    # Two lines a picture at least: its copy and its source's deletion (a
    # copy written beside its source also announces its name first).
    check(whole_run_lines >= 2 * len(originals),
          "a whole run wrote %d journal lines" % whole_run_lines)
    shutil.rmtree(calibration)

    rng = random.Random(int(os.environ.get("VESK_KILL_SEED", "6")))
    wanted_kills = 30
    kills = attempts = temporaries_seen = 0
    landed = {"start": 0, "journal": 0, "deleted": 0}
    while kills < wanted_kills and attempts < 5 * wanted_kills:
        attempts += 1
        restore_sources(pristine, source, originals)
        try:
            before = set(os.listdir(journal_folder()))
        except FileNotFoundError:
            before = set()
        kind = rng.choice(["start", "journal", "journal", "deleted",
                           "deleted"])
        if kind == "start":
            def reached():
                return True
        elif kind == "journal":
            line = rng.randint(1, whole_run_lines - 2)

            def reached(line=line, journal=[None]):
                journal[0] = journal[0] or new_journal(before)
                return journal[0] is not None and \
                    journal_lines(journal[0]) >= line
        else:
            gone = rng.randint(1, len(originals) - 1)

            def reached(gone=gone):
                return len(originals) - sum(
                    1 for _ in walk_files(source)) >= gone
        proc = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        if run_until(proc, reached):
            kills += 1
            landed[kind] += 1
        if os.path.isdir(destination):
            check_nothing_lost(originals, source, destination, True)
            temporaries_seen += sum(
                1 for p in walk_files(destination)
                if os.path.basename(p).startswith(TEMPORARY_PREFIX))
    check(kills == wanted_kills, "only %d kills landed in %d runs" % (
        kills, attempts))
    remaining = sum(1 for _ in walk_files(source))
    final = subprocess.run([cli, "--delete-source", "--quiet", source,
                            destination], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, errors="replace")
    check(final.returncode == 0, "final run: exit %d\n%s" % (final.returncode,
                                                           final.stderr[-2000:]))
    found = check_nothing_lost(originals, source, destination, False)
    for rel, d in originals.items():
        check(d in found, "not in the destination after the final run: " + rel)
    left = list(walk_files(source))
    check(not left, "sources left after the final run: %r" % left[:5])
    print("killed-runs: %d kills in %d runs (%d at the start, %d at a journal "
          "line, %d after a number of deletions), %d pictures (%d still in "
          "the source at the last kill), %d temporaries left by kills and "
          "removed, none lost" % (kills, attempts, landed["start"],
                                  landed["journal"], landed["deleted"],
                                  len(originals), remaining, temporaries_seen))


def run_limited(cli, args, file_size_limit):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE,
                           (file_size_limit, file_size_limit))
    return subprocess.run([cli] + args, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, errors="replace",
                          preexec_fn=limit if file_size_limit else None)


def full_disk(cli, work):
    source = os.path.join(work, "source")
    originals = make_tree(source, 3, 12, big=4, workdir=work)
    total_bytes = sum(os.path.getsize(p) for p in walk_files(source))
    mount = os.path.join(work, "small")
    os.makedirs(mount)
    # VESK_FAULTS_NO_MOUNT=1 tries the file-size limit where mounting works.
    mounted = not os.environ.get("VESK_FAULTS_NO_MOUNT") and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=%d" % (total_bytes // 2), "tmpfs",
         mount], stderr=subprocess.DEVNULL).returncode == 0
    try:
        destination = os.path.join(mount, "out")
        os.makedirs(destination)
        # Without a small file system, a file-size limit makes every copy of
        # a big picture fail part-way instead.
        limit = 0 if mounted else 400 * 1024
        result = run_limited(cli, ["--delete-source", "--quiet", source,
                                   destination], limit)
        check(result.returncode == 1, "exit %d (1 expected)\n%s" % (
            result.returncode, result.stderr[-2000:]))
        errors = summary_count(result.stdout, "エラー数")
        copied = summary_count(result.stdout, "コピーしたファイル数")
        check(errors > 0, "no copy failed")
        check(copied > 0, "nothing was copied before the disk filled")
        found = check_nothing_lost(originals, source, destination, False)
        remaining = {rel for rel in originals
                     if os.path.exists(os.path.join(source, rel))}
        check(len(remaining) == errors,
              "%d sources left but %d errors" % (len(remaining), errors))
        check(len(originals) - len(remaining) == copied,
              "copied %d, sources gone %d" % (copied,
                                             len(originals) - len(remaining)))
        check(sum(len(v) for v in found.values()) == copied,
              "destination files differ from the copied count")
        print("full-disk (%s): %d copied, %d failed as errors, none lost"
              % ("tmpfs" if mounted else "file-size limit", copied, errors))
    finally:
        if mounted:
            subprocess.run(["umount", mount])


def names(cli, work):
    source = os.path.join(work, "source").encode()
    destination = os.path.join(work, "destination").encode()
    outside = os.path.join(work, "outside").encode()
    os.makedirs(source)
    os.makedirs(destination)
    os.makedirs(outside)
    long_stem = b"\xe3\x81\x82" * 80 + b"x" * 7   # 247 bytes
    hostile = {
        b"not-utf8-\xff\xfe\x80.bmp": 1,
        b"line\nbreak.bmp": 2,
        b"tab\tbell\x07esc\x1b.bmp": 3,
        b"carriage\rreturn.bmp": 4,
        b" leading and trailing .bmp": 5,
        b"-starts-with-dash.bmp": 6,
        long_stem + b".bmp": 7,              # 251 bytes, numbered one is 253
        b"y" * 251 + b".bmp": 8,             # 255 bytes: no room for "_1"
        long_stem + b"zzzz.bmp": 9,          # 255 bytes ending in letters
        b"a" + b"\xe3\x81\x82" * 83 + b".bmp": 11,  # 254 bytes: cut a character
        b"linked.bmp": 10,
    }
    originals = {}
    for name, seed in hostile.items():
        data = bmp_bytes(104, 104, seed)
        with open(os.path.join(source, name), "wb") as f:
            f.write(data)
        originals[name] = data
        # A different picture under the same name already in the destination,
        # so that every one needs a numbered name.
        if name != b"linked.bmp":
            with open(os.path.join(destination, name), "wb") as f:
                f.write(bmp_bytes(104, 104, 1000 + seed))
    # A link in the destination under the first candidate: taken, never
    # written through. The file it points at must stay as it is.
    victim = os.path.join(outside, b"victim.bmp")
    victim_data = bmp_bytes(104, 104, 99)
    with open(victim, "wb") as f:
        f.write(victim_data)
    os.symlink(victim, os.path.join(destination, b"linked.bmp"))
    os.symlink(os.path.join(outside, b"missing.bmp"),
               os.path.join(destination, b"linked_1.bmp"))
    before = set(os.listdir(destination))
    result = subprocess.run([cli, "--quiet", "--report", "-", source,
                             destination], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    check(result.returncode == 0, "exit %d\n%s" % (
        result.returncode, result.stderr.decode(errors="replace")[-2000:]))
    with open(victim, "rb") as f:
        check(f.read() == victim_data, "written through the link")
    check(not os.path.exists(os.path.join(outside, b"missing.bmp")),
          "written through the dangling link")
    check(os.path.islink(os.path.join(destination, b"linked.bmp")),
          "the link was replaced")
    new = set(os.listdir(destination)) - before
    check(len(new) == len(hostile), "%d new files for %d pictures: %r" % (
        len(new), len(hostile), sorted(new)))
    by_content = {}
    for name in new:
        check(not name.startswith(TEMPORARY_PREFIX.encode()),
              "temporary left: %r" % name)
        check(len(name) <= 255, "name too long: %r" % name)
        with open(os.path.join(destination, name), "rb") as f:
            by_content[f.read()] = name
    for name, data in originals.items():
        check(data in by_content, "picture %r not copied" % name)
        target = by_content[data]
        stem, ext = name.rsplit(b".", 1)
        check(target.endswith(b"." + ext), "extension lost: %r" % target)
        if name == b"linked.bmp":
            check(target == b"linked_2.bmp", "link case gave %r" % target)
            continue
        base = target[:-len(ext) - 1]
        check(base.endswith(b"_1"), "%r not numbered: %r" % (name, target))
        kept = base[:-2]
        check(stem.startswith(kept), "%r shortened wrongly: %r" % (name,
                                                                 target))
        if len(name) + 2 <= 255:
            check(kept == stem, "%r shortened without need: %r" % (name,
                                                                  target))
        else:
            # Shortened at a character boundary: the kept stem is still
            # whole UTF-8 where the original was.
            check(len(target) <= 255 and len(target) >= 250,
                  "%r shortened too much: %r" % (name, target))
            try:
                stem.decode("utf-8", "strict")
            except UnicodeDecodeError:
                continue
            try:
                kept.decode("utf-8", "strict")
            except UnicodeDecodeError:
                raise Failure("%r cut inside a character: %r" % (name, target))
    lines = [json.loads(l) for l in result.stdout.decode("utf-8",
                                                         "replace").splitlines()
             if l.strip()]
    check(len(lines) == len(hostile), "%d report lines" % len(lines))
    print("names: %d hostile names copied under numbered names; link untouched"
          % len(hostile))


def main():
    cli, which = sys.argv[1], sys.argv[2]
    checks = {"killed-runs": killed_runs, "full-disk": full_disk,
              "names": names}
    work = tempfile.mkdtemp(prefix="vesk-faults-")
    try:
        checks[which](os.path.abspath(cli), work)
    except Failure as e:
        print("FAILED %s: %s" % (which, e))
        print("work folder kept: " + work)
        return 1
    shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
