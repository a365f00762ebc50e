#!/usr/bin/env python3
"""Klangbau soak: generated projects, run again and again, some interrupted.

    tools/soak.py [--build DIR] [--seconds N] [--seed N] [--work DIR]

Each round generates a small project (random flash size, xmega or not, one
to four WAV files of random length and format, 8 or 16 bit), runs klangbau
on it in file mode or in serial mode into the virtual receiver (no line-rate
limit), and interrupts some runs:

  sigterm   SIGTERM at a random moment
  far-side  the port's far side closed at a random moment (serial mode)
  disk-full the image file cannot grow past a random size (RLIMIT_FSIZE,
            with SIGXFSZ ignored, so that a write fails as on a full disk)

After every run: the inputs are unchanged; nothing but the inputs and the
output is in the folder, nothing in TMPDIR; the output is the old image or
the whole new one; and what klangbau reported (its --json "end" status)
agrees with what became of the image (the file, or the receiver's --json
verdict); a run killed before its "end" reported nothing to agree with.  Only --json values are read, never console text.

Prints the runs and interruptions of each kind and what was lost (the goal
is nothing); exits 1 when anything was.  Needs only Python's standard
library.
"""

import argparse
import hashlib
import json
import os
import random
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import tty

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OLD_IMAGE = b"the image of an earlier run"
STATUS_FILE_MODE_DONE = 1


def wav_bytes(rate, bits, data):
    block = bits // 8
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt "
    header += struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * block, block, bits)
    return header + b"data" + struct.pack("<I", len(data)) + data


def generate(rng, folder):
    mbit = rng.choice([8, 16, 32])
    xmega = rng.random() < 0.7  # a short wake-up pause keeps serial runs short
    files = rng.randint(1, 4)
    lines = ["**4.Generation", "**%dMBit" % mbit] + (["**XMega"] if xmega else [])
    names = []
    for index in range(files):
        bits = rng.choice([8, 16])
        rate = rng.choice([11025, 22050])
        samples = rng.randint(100, 60000)
        name = "s%d.wav" % index
        with open(os.path.join(folder, name), "wb") as out:
            out.write(wav_bytes(rate, bits, rng.randbytes(samples * bits // 8)))
        names.append(name)
    for slot in range(12):
        lines.append("%02d: %s" % (slot, names[slot % files]))
    with open(os.path.join(folder, "list.txt"), "w") as out:
        out.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "cv.txt"), "w") as out:
        out.write("1=3\n29=%d\n" % rng.randint(0, 255))
    return {"list.txt", "cv.txt", *names}, mbit


def snapshot(folder):
    return {name: hashlib.sha256(open(os.path.join(folder, name), "rb").read()).hexdigest()
            for name in os.listdir(folder)}


def end_status(json_text):
    """The status of klangbau's --json "end" line; None without one."""
    for line in json_text.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and event.get("event") == "end":
            return event.get("status")
    return None


def received_verdict(json_text):
    for line in json_text.splitlines():
        try:
            event = json.loads(line)
        except ValueError:
            continue
        if isinstance(event, dict) and event.get("event") == "received":
            return bool(event.get("accepted"))
    return None


class Soak:
    def __init__(self, build, work, rng):
        self.klangbau = os.path.join(build, "klangbau")
        self.receiver = os.path.join(build, "tools", "virtual_receiver")
        self.work, self.rng = work, rng
        self.runs, self.interruptions, self.outcomes, self.losses = {}, {}, {}, []

    def count(self, table, key):
        table[key] = table.get(key, 0) + 1

    def lost(self, what):
        self.losses.append(what)
        print("LOST: " + what, flush=True)

    def environment(self, tmpdir):
        env = dict(os.environ, TMPDIR=tmpdir)
        env.pop("ZT_HOME", None)
        return env

    def file_run(self, folder, tmpdir, kind, expected):
        """klangbau --json in file mode; `expected` is the image a whole run gives."""
        # File mode still opens the port: a fresh pseudo-terminal stands in.
        master, slave = os.openpty()
        tty.setraw(slave)
        args = [self.klangbau, "--json", "r" + os.ttyname(slave), "list.txt", "cv.txt",
                "image.bin"]
        # The staging file in TMPDIR holds the samples, a few pages fewer
        # than the image: a limit in those last pages fails only the image.
        limit = None
        if kind == "disk-full":
            low = 0 if self.rng.random() < 0.5 else max(0, len(expected) - 4752)
            limit = self.rng.randint(low, len(expected) - 1)

        def before_exec():
            if limit is not None:
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        process = subprocess.Popen(args, cwd=folder, env=self.environment(tmpdir),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, preexec_fn=before_exec)
        if kind == "sigterm":
            time.sleep(self.rng.uniform(0, 0.05))
            process.send_signal(signal.SIGTERM)
        out, _ = process.communicate(timeout=120)
        os.close(master)
        os.close(slave)
        status = end_status(out.decode("utf-8", "replace"))
        return status, process.returncode

    def serial_run(self, folder, tmpdir, kind, mbit):
        """klangbau --json in serial mode into the virtual receiver, or, for
        far-side, into a pseudo-terminal whose far side the soak closes."""
        if kind == "far-side":
            master, slave = os.openpty()
            tty.setraw(slave)
            path = os.ttyname(slave)
            process = subprocess.Popen(
                [self.klangbau, "--json", "r" + path, "list.txt", "cv.txt"], cwd=folder,
                env=self.environment(tmpdir), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            os.close(slave)
            os.set_blocking(master, False)
            # From the first byte on: a port that never opened is no test.
            close_at = None
            while process.poll() is None and (close_at is None or time.monotonic() < close_at):
                ready, _, _ = select.select([master], [], [], 0.02)
                if ready:
                    try:
                        os.read(master, 65536)
                    except OSError:
                        # No one has the device side open yet (EIO).
                        time.sleep(0.01)
                        continue
                    if close_at is None:
                        close_at = time.monotonic() + self.rng.uniform(0, 3)
            os.close(master)
            out, _ = process.communicate(timeout=120)
            return end_status(out.decode("utf-8", "replace")), None
        args = [self.receiver, "--json", "--flash", str(mbit), "--", self.klangbau, "--json",
                "r{port}", "list.txt", "cv.txt"]
        process = subprocess.Popen(args, cwd=folder, env=self.environment(tmpdir),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        if kind == "sigterm":
            time.sleep(self.rng.uniform(0.2, 4))
            for child in children(process.pid):
                os.kill(child, signal.SIGTERM)
        out, err = process.communicate(timeout=300)
        # With --json the receiver puts the programmer's stdout on stderr.
        return end_status(err.decode("utf-8", "replace")), received_verdict(
            out.decode("utf-8", "replace"))

    def round(self, number):
        folder = tempfile.mkdtemp(prefix="project-", dir=self.work)
        tmpdir = tempfile.mkdtemp(prefix="tmp-", dir=self.work)
        inputs, mbit = generate(self.rng, folder)
        serial = self.rng.random() < 0.15
        kinds = ["none", "sigterm", "far-side"] if serial else ["none", "sigterm", "disk-full"]
        kind = self.rng.choice(kinds)
        mode = "serial" if serial else "file"
        self.count(self.runs, mode)
        if kind != "none":
            self.count(self.interruptions, "%s %s" % (mode, kind))
        label = "round %d (%s, %s)" % (number, mode, kind)

        # The whole image, from a run that nothing disturbs, then an old one
        # in its place for the run under test.
        expected = None
        if not serial:
            status, _ = self.file_run(folder, tmpdir, "none", b"x")
            if status != STATUS_FILE_MODE_DONE:
                return self.cleanup(folder, tmpdir)  # a refused project: nothing to soak
            expected = open(os.path.join(folder, "image.bin"), "rb").read()
            with open(os.path.join(folder, "image.bin"), "wb") as out:
                out.write(OLD_IMAGE)
        before = snapshot(folder)

        if serial:
            status, accepted = self.serial_run(folder, tmpdir, kind, mbit)
            if kind == "far-side":
                if status == 0:
                    self.lost(label + ": success reported with the far side closed")
            elif accepted is None:
                self.lost(label + ": no verdict from the receiver")
            elif status is not None and accepted != (status == 0):
                # A killed klangbau reported nothing: only what it did
                # report must agree.
                self.lost("%s: klangbau status %s, receiver accepted %s" % (label, status, accepted))
        else:
            status, returncode = self.file_run(folder, tmpdir, kind, expected)
            image = open(os.path.join(folder, "image.bin"), "rb").read()
            if image not in (OLD_IMAGE, expected):
                self.lost(label + ": the output is neither the old image nor the new one")
            if status is not None and (status == STATUS_FILE_MODE_DONE) != (image == expected):
                self.lost("%s: klangbau status %s (exit %s), new image there: %s"
                          % (label, status, returncode, image == expected))

        self.count(self.outcomes, "%s %s: %s" % (mode, kind, "killed" if status is None else
                                                  "status %s" % status))
        after = snapshot(folder)
        for name in inputs:
            if after.get(name) != before.get(name):
                self.lost(label + ": input changed: " + name)
        left = set(after) - set(before)
        if left:
            self.lost(label + ": left in the folder: " + ", ".join(sorted(left)))
        if os.listdir(tmpdir):
            self.lost(label + ": left in TMPDIR: " + ", ".join(os.listdir(tmpdir)))
        self.cleanup(folder, tmpdir)

    def cleanup(self, folder, tmpdir):
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(tmpdir, ignore_errors=True)


def children(pid):
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += [int(p) for p in f.read().split()]
        except OSError:
            pass
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--work", default=None)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    work = tempfile.mkdtemp(prefix="klangbau-soak-", dir=args.work)
    soak = Soak(os.path.abspath(args.build), work, random.Random(seed))
    print("soak: seed %d, %g s, in %s" % (seed, args.seconds, work), flush=True)
    end = time.monotonic() + args.seconds
    number = 0
    try:
        while time.monotonic() < end:
            number += 1
            soak.round(number)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("soak: runs %s" % json.dumps(soak.runs, sort_keys=True))
    print("soak: interruptions %s" % json.dumps(soak.interruptions, sort_keys=True))
    print("soak: outcomes %s" % json.dumps(soak.outcomes, sort_keys=True))
    print("soak: lost %d" % len(soak.losses))
    return 1 if soak.losses else 0


if __name__ == "__main__":
    sys.exit(main())
