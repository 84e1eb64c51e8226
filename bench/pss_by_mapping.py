#!/usr/bin/env python3
"""What one process holds against another, by kind of mapping.

Reads two /proc/PID/smaps snapshots (the shell's UI process and
MiniBrowser's, say, taken at the same point after the page has loaded) and
prints the proportional set size of each kind of mapping side by side, the
largest difference first, so that a gap in the process-tree figure of
compare_startup.sh can be followed to the heap, anonymous memory (thread
stacks, malloc arenas, the view's buffers), our own libraries or a library
that only one side loads. With --by-file, file mappings are listed by path.

  python3 bench/pss_by_mapping.py [--by-file] SHELL_SMAPS OTHER_SMAPS
"""
import collections
import re
import sys

KINDS = [
    (r"/libApp\.so|/runner/Lumbra$", "ours (libApp.so, the runner)"),
    (r"libwebkitgtk|libjavascriptcore", "WebKit, JavaScriptCore"),
    (r"libadwaita", "libadwaita"),
    (r"libgtk", "GTK"),
    (r"libLLVM|/dri/|libgallium|libGL|libEGL|libgbm|libglapi|libepoxy", "Mesa, LLVM, GL"),
    (r"/fonts/|\.ttf$|\.otf$", "fonts"),
    (r"libssl|libcrypto", "OpenSSL"),
    (r"libgnutls|libtasn1|libnettle|libhogweed|libgiognutls", "GnuTLS (GIO's TLS)"),
    (r"librsvg|pixbufloader", "librsvg, pixbuf loaders"),
    (r"\.gresource$", "GResource"),
    (r"\.so(\.|$)", "other libraries"),
    (r"^\[heap\]$", "[heap] (the main malloc arena)"),
    (r"^\[stack", "[stack] (the main thread's)"),
    (r"SYSV|memfd:|/dev/shm/", "shared memory (X, WebKit)"),
]
HEADER = re.compile(r"^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$")


def kind(name, perms, by_file):
    if not name:
        # A thread's stack guard has no access; everything else anonymous is
        # malloc's other arenas, large allocations, thread stacks, buffers.
        return "[anon] guard pages" if perms == "---p" else "[anon]"
    if by_file:
        return name
    for pattern, label in KINDS:
        if re.search(pattern, name):
            return label
    return "other files"


def load(path, by_file):
    pss = collections.Counter()
    current = None
    with open(path) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                current = kind(m.group(2).strip(), m.group(1), by_file)
            elif line.startswith("Pss:") and current is not None:
                pss[current] += int(line.split()[1])
    return pss


def main(argv):
    by_file = "--by-file" in argv
    paths = [a for a in argv[1:] if a != "--by-file"]
    if len(paths) != 2:
        sys.stderr.write(__doc__)
        return 2
    a, b = (load(p, by_file) for p in paths)
    keys = sorted(set(a) | set(b), key=lambda k: -(a[k] - b[k]))
    print("%-44s %10s %10s %9s" % ("mapping", "first kB", "second kB", "diff kB"))
    for k in keys:
        if by_file and abs(a[k] - b[k]) < 100:
            continue
        if a[k] == 0 and b[k] == 0:
            continue
        print("%-44s %10d %10d %+9d" % (k[-44:], a[k], b[k], a[k] - b[k]))
    ta, tb = sum(a.values()), sum(b.values())
    print("%-44s %10d %10d %+9d" % ("total", ta, tb, ta - tb))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
