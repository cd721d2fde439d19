#!/usr/bin/env python3
"""scripts/vm/initrd.py: the ARMv7 VM's initramfs, from the armhf build.

    initrd.py --build build/armhf --cache build/vm/cache --helpers build/vm/bin \
              --out build/vm/initrd

The VM runs every test that ctest lists in the armhf build, natively on
the 32-bit kernel. Each file keeps its absolute path, so the commands,
working directories and paths compiled into the tests hold unchanged:
the build tree (its programs and libraries stripped of debug data, its
objects left out), the source tree (the test scripts and card files),
and the armhf simulators put where the build expects the host's
(ZEL_SIM_DIR). qemu-arm, which the commands start programs with, becomes
a script that starts them directly. The C library, coreutils' realpath
and fontconfig's fc-cache come from Debian 12's armhf packages, busybox
and bash (static, with 64-bit time) from Debian 13's (fetch.sh), every
other library a program needs from the armhf cross and multiarch
directories. python3 and jsonschema are Debian 13's, with 64-bit time
like the shells, in a root of their own (PYTHON_ROOT) with Debian 13's C
library, whose loader and library path are written into the interpreter
(patchelf); the tests' own programs keep Debian 12's. The last entry of
the plan is the sale of the project's run command, with the armhf
simulators.

The plan that /init runs is written beside: one line per test, a run or a
skip with its reason.
"""

import argparse
import json
import os
import shlex
import shutil
import stat
import subprocess
import sys

TRIPLE = "arm-linux-gnueabihf"
LIBDIR = "/lib/" + TRIPLE
HERE = os.path.dirname(os.path.abspath(__file__))

# What a test may need that the VM does not have, as the words that show
# it in the test's command or script, and why it is skipped.
MISSING = [
    ("chromium", "needs chromium, which the VM does not carry"),
    ("lintian", "needs lintian, which the VM does not carry"),
    ("dpkg", "needs dpkg, which the VM does not carry"),
]

# The source tree without its history and its builds.
SOURCE_SKIP = {".git", "build"}

# Where Debian 13's python3 lies in the VM, and what of its root the tests
# do without.
PYTHON_ROOT = "/opt/zel-vm-python"
PYTHON_SKIP = ("usr/share/doc/", "usr/share/man/", "usr/share/lintian/", "usr/lib/python3.13/test/",
               "usr/lib/python3.13/idlelib/", "usr/lib/python3.13/tkinter/",
               "usr/lib/python3.13/ensurepip/", "usr/lib/python3.13/pydoc_data/",
               "usr/lib/python3.13/sitecustomize.py")


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def needed(path):
    out = subprocess.run([TRIPLE + "-readelf", "-d", path], capture_output=True,
                         text=True, check=False).stdout
    return [line.split("[", 1)[1].rstrip("]") for line in out.splitlines()
            if "(NEEDED)" in line]


class Image:
    def __init__(self, stage, strip):
        self.stage = stage
        self.strip = strip
        self.placed = set()

    def put(self, src, dest=None, strip_elf=False):
        dest = dest or src
        target = self.stage + dest
        if dest in self.placed:
            return target
        self.placed.add(dest)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(src) and not strip_elf:
            os.symlink(os.readlink(src), target)
        elif strip_elf:
            subprocess.run([self.strip, "--strip-debug", "-o", target, src], check=True)
        else:
            shutil.copy2(src, target)
        return target

    def link(self, dest, to):
        target = self.stage + dest
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if not os.path.lexists(target):
            os.symlink(to, target)

    def write(self, dest, text, mode=0o644):
        target = self.stage + dest
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)
        os.chmod(target, mode)


def build_tree_files(build):
    """The build tree's files that a run can use: no objects, archives or
    build-system state."""
    for top, dirs, files in os.walk(build):
        dirs[:] = [d for d in dirs if d not in ("CMakeFiles", "googletest", "Testing")]
        for name in files:
            if name.endswith((".o", ".a", ".ninja", ".cmake", ".log")) or name.startswith(".ninja"):
                continue
            if name in ("CMakeCache.txt", "compile_commands.json", "Makefile"):
                continue
            yield os.path.join(top, name)


def source_tree_files(source):
    for top, dirs, files in os.walk(source):
        if top == source:
            dirs[:] = [d for d in dirs if d not in SOURCE_SKIP]
        for name in files:
            yield os.path.join(top, name)


def cache_value(build, key):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(key + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def missing_reason(command):
    """Why the VM cannot run this command, or None."""
    words = list(command)
    for word in command:
        if word.endswith((".sh", ".py")) and os.path.isfile(word):
            with open(word, errors="replace") as f:
                words.append(f.read())
    text = "\n".join(words)
    for what, reason in MISSING:
        if what in text:
            return reason
    return None


def put_python(image, cache):
    """Debian 13's python3 under PYTHON_ROOT, as /usr/bin/python3: the
    interpreter loads with its own release's loader and libraries, and
    finds its standard library from its own place."""
    root = os.path.join(cache, "python")
    for top, dirs, files in os.walk(root):
        for name in files + [d for d in dirs if os.path.islink(os.path.join(top, d))]:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            if rel.startswith(PYTHON_SKIP):
                continue
            elf = is_elf(path) and not os.path.islink(path)
            image.put(path, PYTHON_ROOT + "/" + rel, strip_elf=elf)
    python = image.stage + PYTHON_ROOT + "/usr/bin/python3.13"
    subprocess.run(["patchelf", "--set-interpreter", PYTHON_ROOT + "/usr/lib/ld-linux-armhf.so.3",
                    "--force-rpath", "--set-rpath", PYTHON_ROOT + "/usr/lib/" + TRIPLE, python],
                   check=True)
    image.link("/usr/bin/python3", PYTHON_ROOT + "/usr/bin/python3.13")


def plan(build, source, emulator):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    lines = []
    for test in json.loads(listing)["tests"]:
        name = test["name"]
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = list(test.get("command") or [])
        if props.get("DISABLED"):
            continue
        # The programs of this build run natively: the emulator and its
        # options (the C library's root, its environment) go.
        if command and command[0] == emulator:
            command = command[1:]
            while command and command[0] in ("-L", "-E"):
                command = command[2:]
        # ctest names an interpreter by where it found it on the PC (a
        # pyenv's, say): the VM's is /usr/bin/python3.
        if command and os.path.basename(command[0]).startswith("python3"):
            command[0] = "/usr/bin/python3"
        reason = missing_reason(command) if command else "no command"
        if reason:
            lines.append("zel_skip %s %s" % (shlex.quote(name), shlex.quote(reason)))
            continue
        limit = int(props.get("TIMEOUT", 300))
        workdir = props.get("WORKING_DIRECTORY", "/")
        skip_code = str(props.get("SKIP_RETURN_CODE", "-"))
        env = ["env"] + list(props.get("ENVIRONMENT", []))
        lines.append("zel_test %s %d %s %s %s" % (
            shlex.quote(name), limit, shlex.quote(workdir), skip_code,
            " ".join(shlex.quote(w) for w in env + command)))
    # The sale of the project's run command, with this build's simulators.
    lines.append("zel_test sample_sale 120 /tmp - bash %s --no-build --build-dir %s --out /tmp/sale"
                 % (shlex.quote(os.path.join(source, "scripts/run-sale.sh")), shlex.quote(build)))
    return "\n".join(lines) + "\n"


def copy_libraries(image, programs, search, provided):
    """Copies every library the programs need, and theirs, into LIBDIR."""
    todo = list(programs)
    seen = set()
    while todo:
        for lib in needed(todo.pop()):
            if lib in seen or lib in provided:
                continue
            seen.add(lib)
            found = next((os.path.join(d, lib) for d in search
                          if os.path.exists(os.path.join(d, lib))), None)
            if not found:
                sys.exit("initrd: no %s for armhf in %s" % (lib, " ".join(search)))
            real = os.path.realpath(found)
            image.put(real, os.path.join(LIBDIR, lib), strip_elf=True)
            todo.append(real)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--helpers", required=True, help="where zel-vm-clock and zel-vm-clean are")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    build = os.path.realpath(args.build)
    cache = os.path.realpath(args.cache)
    source = cache_value(build, "CMAKE_HOME_DIRECTORY")
    emulator = cache_value(build, "ZEL_EMULATOR_PATH")
    sim_dir = cache_value(build, "ZEL_SIM_DIR")
    strip = TRIPLE + "-strip"
    out = os.path.realpath(args.out)
    stage = out + ".d"
    shutil.rmtree(stage, ignore_errors=True)
    os.makedirs(stage)
    image = Image(stage, strip)

    programs = []
    provided = set()
    for path in build_tree_files(build):
        elf = is_elf(path) and not os.path.islink(path)
        image.put(path, strip_elf=elf)
        if elf:
            programs.append(path)
            provided.add(os.path.basename(path))
        elif os.path.islink(path):
            provided.add(os.path.basename(path))
    for path in source_tree_files(source):
        image.put(path)
    # The build's own simulators, where the tests look for the host's.
    if sim_dir and os.path.realpath(sim_dir) != os.path.join(build, "sim"):
        for name in ("zel-uisim", "zel-piccsim", "zel-simctl"):
            built = os.path.join(build, "sim", name)
            if os.path.exists(built):
                image.put(built, os.path.join(sim_dir, name), strip_elf=True)

    root = os.path.join(cache, "root")
    image.put(os.path.join(root, "lib/ld-linux-armhf.so.3"),
              "/lib/ld-linux-armhf.so.3", strip_elf=True)
    image.put(os.path.join(root, "usr/bin/busybox"), "/bin/busybox")
    image.put(os.path.join(root, "usr/bin/bash-static"), "/bin/bash")
    image.link("/usr/bin/bash", "/bin/bash")
    image.put(os.path.join(root, "usr/bin/realpath"), "/usr/local/bin/realpath", strip_elf=True)
    for helper in ("zel-vm-clock", "zel-vm-clean"):
        image.put(os.path.join(args.helpers, helper), "/bin/" + helper)
    # fontconfig's cache, made in /init before the clock moves.
    image.put(os.path.join(root, "usr/bin/fc-cache"), "/usr/bin/fc-cache", strip_elf=True)
    programs += [os.path.join(root, p) for p in ("usr/bin/realpath", "usr/bin/fc-cache")]
    search = [os.path.join(root, "lib", TRIPLE), os.path.join(root, "usr/lib", TRIPLE),
              "/usr/%s/lib" % TRIPLE, "/usr/lib/" + TRIPLE, "/lib/" + TRIPLE]
    copy_libraries(image, programs, search, provided)
    put_python(image, cache)

    # What the simulators' drawing needs: fontconfig's settings and fonts.
    for top in ("/etc/fonts", "/usr/share/fonts/truetype/dejavu"):
        for path in source_tree_files(top):
            image.put(path)

    image.write("/etc/passwd", "root:x:0:0:root:/root:/bin/sh\n")
    image.write("/etc/group", "root:x:0:\n")
    shim = open(os.path.join(HERE, "qemu-arm.sh")).read()
    image.write(emulator or "/usr/bin/qemu-arm", shim, 0o755)
    image.write("/init", open(os.path.join(HERE, "init.sh")).read(), 0o755)
    image.write("/zel/plan.sh", plan(build, source, emulator))
    for d in ("proc", "sys", "dev", "tmp", "root", "run", "var/tmp", "var/cache"):
        os.makedirs(os.path.join(stage, d), exist_ok=True)

    files = subprocess.run(["find", "."], cwd=stage, capture_output=True, check=True).stdout
    with open(out, "wb") as f:
        subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=stage,
                       input=files, stdout=f, check=True)
    shutil.rmtree(stage)
    os.chmod(out, stat.S_IRUSR | stat.S_IWUSR | stat.S_IRGRP | stat.S_IROTH)


if __name__ == "__main__":
    main()
