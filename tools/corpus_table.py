#!/usr/bin/env python3
"""Runs every archive of the corpus through the library (rarprobe) and
prints a table beside what lsar and bsdtar list for it.

    corpus_table.py RARPROBE CORPUS_DIR [--check]

Names and sizes must agree with lsar and bsdtar wherever those two agree;
every run must end with a result code (no crash, no hang). With --check
the exit status says whether that held.
"""
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys

PASSWORDS = {
    "test_read_format_rar4_encrypted.rar": "password",
    "test_read_format_rar4_encrypted_filenames.rar": "password",
    "test_read_format_rar4_solid_encrypted_filenames.rar": "password",
    "test_read_format_rar5_encrypted.rar": "password",
    "test_read_format_rar5_encrypted_filenames.rar": "password",
    "test_read_format_rar5_solid_encrypted_filenames.rar": "password",
    "test_read_format_rar_encryption_data.rar": "12345678",
    "test_read_format_rar_encryption_partially.rar": "12345678",
}
TIMEOUT = 120


def later_volume(name):
    m = re.search(r"\.part0*(\d+)\.rar$", name)
    if m and int(m.group(1)) > 1:
        return True
    return bool(re.search(r"_rar_a[b-z]$", name))


def first_volumes(corpus):
    """The corpus's archives, each volume set by its first volume."""
    return [n for n in sorted(os.listdir(corpus))
            if re.search(r"\.(rar|exe)$|_rar_aa$", n) and not later_volume(n)]


def ours(probe, path, password):
    cmd = [probe, path] + ([password] if password else [])
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "hang"
    if run.returncode != 0:
        tail = run.stderr.decode(errors="replace").strip().splitlines()[-1:] or [""]
        return None, "crash (exit %d) %s" % (run.returncode, tail[0][:80])
    try:
        return json.loads(run.stdout.decode("utf-8", errors="replace")), ""
    except json.JSONDecodeError as e:
        return None, "bad output: %s" % e


def lsar(path, password):
    if not shutil.which("lsar"):
        return None
    cmd = ["lsar", "-j"] + (["-p", password] if password else []) + [path]
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
        data = json.loads(run.stdout.decode("utf-8", errors="replace"))
    except (subprocess.TimeoutExpired, json.JSONDecodeError):
        return None
    if data.get("lsarError"):
        return None
    files = set()
    for entry in data.get("lsarContents", []):
        name = entry.get("XADFileName", "")
        size = 0 if entry.get("XADIsDirectory") else entry.get("XADFileSize", 0)
        files.add((name.rstrip("/"), size))
    return files


BSDTAR_LINE = re.compile(r"^\S+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+\d+\s+[\d:]+\s+(.*)$")


def bsdtar(path, password):
    if not shutil.which("bsdtar"):
        return None
    cmd = ["bsdtar"] + (["--passphrase", password] if password else []) + ["-tvf", path]
    try:
        run = subprocess.run(cmd, capture_output=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None
    if run.returncode != 0:
        return None
    files = set()
    for line in run.stdout.decode("utf-8", errors="replace").splitlines():
        m = BSDTAR_LINE.match(line)
        if not m:
            continue
        size, name = int(m.group(1)), m.group(2)
        if line.startswith("l"):
            name = name.split(" -> ")[0]
        if line.startswith("h"):
            name = name.split(" link to ")[0]
        if line.startswith("d"):
            size = 0
        files.add((name.rstrip("/"), size))
    return files


def row(probe, corpus, name):
    path = os.path.join(corpus, name)
    password = PASSWORDS.get(name)
    result, problem = ours(probe, path, password)
    theirs_l, theirs_b = lsar(path, password), bsdtar(path, password)
    if result is None:
        return (name, "-", "-", "-", "-", "FAIL: " + problem)
    files = {(f["name"], f["size"]) for f in result.get("files", [])}
    tests = [f["test"] for f in result.get("files", [])]
    summary = ",".join("%d×%d" % (tests.count(c), c) for c in sorted(set(tests))) or "-"
    end = result.get("end", result["open"])
    agree = theirs_l is not None and theirs_l == theirs_b
    if agree and files != theirs_l:
        verdict = "FAIL: differs from lsar and bsdtar"
    elif agree:
        verdict = "same as lsar and bsdtar"
    elif theirs_l is None and theirs_b is None:
        verdict = "neither lists it"
    else:
        same = [t for t, v in (("lsar", theirs_l), ("bsdtar", theirs_b)) if v == files]
        verdict = "they disagree; same as " + (" and ".join(same) or "neither")
    return (name, str(result["open"]), str(len(files)), summary, str(end), verdict)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    probe, corpus = sys.argv[1], sys.argv[2]
    check = "--check" in sys.argv[3:]
    if not os.path.isdir(corpus):
        print("corpus folder %s not found: skipped" % corpus)
        return 0
    names = first_volumes(corpus)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        rows = list(pool.map(lambda n: row(probe, corpus, n), names))
    failures = sum(1 for r in rows if r[-1].startswith("FAIL"))

    widths = [max(len(r[i]) for r in rows + [HEADER]) for i in range(len(HEADER))]
    for line in [HEADER] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
    print("%d archives, %d failures" % (len(rows), failures))
    return 1 if check and failures else 0


HEADER = ("archive", "open", "files", "tests (count×code)", "end", "verdict")

if __name__ == "__main__":
    sys.exit(main())
