#!/usr/bin/env python3
"""Extracts every archive of the corpus with the library (rarprobe -x), with
bsdtar and with unar, and compares every regular file they write by bytes.

    corpus_bytes.py RARPROBE CORPUS_DIR [--check] [--detail]

A file we extract with code 0 must have the bytes that bsdtar and unar
write for it wherever those two agree. Where they disagree, or fail, or
agree on bytes for a file we gave an error, the archive's entry in NOTES
says how the case was decided from the format; such a case without a note
is a failure. Every run must end with a result code (no crash, no hang).
With --check the exit status says whether all that held; --detail lists
every file (code, hash, each reader's bytes) of the archives not plainly the
same.

Every reader writes into its own temporary folder, removed afterwards.
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_table import PASSWORDS, first_volumes  # noqa: E402

TIMEOUT = 120        # ours, under the sanitizers
ORACLE_TIMEOUT = 30  # bsdtar hangs on two damaged archives; it needs ~2 s on the largest
ERAR_END_ARCHIVE = 10
FLAG_DIRECTORY = 0x20
SKIPPED = 77
EMPTY = hashlib.sha256(b"").hexdigest()
STATES = ("same", "differs", "empty", "missing")

# Files that take another password than the rest of their archive: they are
# extracted again, by all three, with that one.
FILE_PASSWORDS = {
    "test_read_format_rar4_encrypted.rar": ("password2", ["d.txt"]),
    "test_read_format_rar5_encrypted.rar": ("password2", ["d.txt"]),
}

def says(text):
    """A check that every file holds text, with {name} its name."""
    return lambda path: text.format(name=path).encode()


# Neither reader lists an archive whose headers are encrypted.
ENCRYPTED_HEADERS = (
    "encrypted headers: neither reader opens it; code 0 and each file says which it is",
    [says("This is from {name}")])

# How each case the two readers do not settle was decided, from the format,
# and what must hold for the note to stand: a reader that agrees with us on
# every file we extracted, or the text every file holds. "code 0" means the
# file's own check (CRC-32 or BLAKE2sp) held.
NOTES = {
    "test_read_format_rar3_lowdist_reset.rar": (
        "bsdtar stops with bad data; unar agrees with us, code 0", ["unar"]),
    "test_read_format_rar_multi_lzss_blocks.rar": (
        "bsdtar gets a CRC error; unar agrees with us, code 0", ["unar"]),
    "test_read_format_rar_multivolume.part0001.rar": (
        "bsdtar gets a CRC error on the PPMd file and stops; unar agrees with us, code 0",
        ["unar"]),
    "test_read_large_splitted_rar_aa": (
        "pieces joined; bsdtar gets a CRC error, with the bytes it writes for the same file "
        "of rar_multivolume; unar agrees with us, code 0", ["unar"]),
    "test_read_format_rar5_solid.rar": (
        "unar writes empty files for this solid archive; bsdtar agrees with us", ["bsdtar"]),
    "test_read_format_rar5_sfx.exe": (
        "unar does not find the archive in the self-extractor; bsdtar agrees with us",
        ["bsdtar"]),
    "test_read_format_rar5_main_block_extra_bytes.rar": (
        "bsdtar refuses the block's bytes after its fields, which its header size covers; "
        "unar agrees with us, code 0", ["unar"]),
    "test_read_format_rar5_skip_block_extra_bytes.rar": (
        "bsdtar refuses the block's bytes after its fields, which its header size covers; "
        "unar agrees with us, code 0", ["unar"]),
    "test_read_format_rar5_zip_in_rar.rar": (
        "bsdtar reads the stored zip inside as the archive (the file starts with the RAR 5 "
        "signature); unar agrees with us", ["unar"]),
    "test_read_format_rar4_encrypted.rar": (
        "bsdtar has no RAR 3 AES (zeros, then stops); unar leaves the encrypted files "
        "empty; code 0 (d.txt with password2) and each file says which it is; a.txt and "
        "c.txt are not encrypted, both agree", [says("This is from {name}")]),
    "test_read_format_rar4_encrypted_filenames.rar": ENCRYPTED_HEADERS,
    "test_read_format_rar4_solid_encrypted_filenames.rar": ENCRYPTED_HEADERS,
    "test_read_format_rar5_encrypted.rar": (
        "bsdtar has no RAR 5 AES (zeros, then stops); unar fails on the whole archive; "
        "code 0 (d.txt with password2) and each file says which it is",
        [says("This is from {name}")]),
    "test_read_format_rar5_encrypted_filenames.rar": ENCRYPTED_HEADERS,
    "test_read_format_rar5_solid_encrypted_filenames.rar": ENCRYPTED_HEADERS,
    "test_read_format_rar_encryption_data.rar": (
        "bsdtar has no RAR 3 AES (zeros, then stops); unar leaves both files empty; code 0 "
        "and each file says which it is", [says("data of {name}\n")]),
    "test_read_format_rar_encryption_partially.rar": (
        "bsdtar has no RAR 3 AES (zeros, then stops); unar leaves foo.txt empty and agrees "
        "on bar.txt, not encrypted; code 0 and each file says which it is",
        [says("data of {name}\n")]),
    "test_read_format_rar5_symlink.rar": (
        "not damaged: dirlink links to a folder, which is not written since links are "
        "written as copies of files (16); both agree on the file links", ["bsdtar", "unar"]),
    "test_read_format_rar5_only_crypt_exfld.rar": (
        "damaged: a stored file with an encryption record and plain data; unar asks for a "
        "password as we do (12); bsdtar ignores the record", []),
    "test_read_format_rar_unbound_staticdata.rar": (
        "damaged: its delta filter has 0 channels; we pass the block through and the CRC "
        "fails (12); bsdtar writes zeros, which match the CRC; unar fails. Not decided "
        "whether 0 channels means zeros", []),
}


def volume_set(corpus, name):
    """Every file of the set that name starts, in order."""
    m = re.match(r"(.*\.part)0*1\.rar$", name)
    if m:
        same = re.escape(m.group(1)) + r"\d+\.rar"
        parts = [n for n in os.listdir(corpus) if re.fullmatch(same, n)]
        parts.sort(key=lambda n: int(re.search(r"(\d+)\.rar$", n).group(1)))
    elif name.endswith("_rar_aa"):
        same = re.escape(name[:-2]) + "a[a-z]"
        parts = sorted(n for n in os.listdir(corpus) if re.fullmatch(same, n))
    else:
        parts = [name]
    return [os.path.join(corpus, n) for n in parts]


def run(cmd, cwd, feed=None, timeout=ORACLE_TIMEOUT):
    """Exit status and output of cmd, None when it hung. It gets no terminal,
    so no reader can stop to ask for a password; feed is a list of files to
    give it, one after the other, on its input."""
    cat = subprocess.Popen(["cat"] + feed, stdout=subprocess.PIPE) if feed else None
    try:
        done = subprocess.run(cmd, cwd=cwd, stdin=cat.stdout if cat else subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, start_new_session=True)
        return done.returncode, done.stdout
    except subprocess.TimeoutExpired:
        return None, b""
    finally:
        if cat:
            cat.stdout.close()
            cat.kill()
            cat.wait()


def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def hashes(folder):
    """Relative path -> sha256 of every file below folder, and the paths that
    are links. A link counts with the bytes of the file it points to when
    that is inside folder, since the library writes links as copies."""
    out, links = {}, set()
    top = os.path.realpath(folder)
    for here, _, names in os.walk(top):
        for name in names:
            full = os.path.join(here, name)
            rel = os.path.relpath(full, top)
            if os.path.islink(full):
                links.add(rel)
                target = os.path.realpath(full)
                if target.startswith(top + os.sep) and os.path.isfile(target):
                    out[rel] = sha256(target)
            elif stat.S_ISREG(os.lstat(full).st_mode):
                out[rel] = sha256(full)
    return out, links


def stored_path(name):
    # Where the library writes a stored name below its folder.
    return "/".join(p for p in re.split(r"[/\\]", name) if p not in ("", "."))


def extract_all(probe, source, password, root):
    """Runs the three extractions into folders below root. Returns our JSON
    (None and a problem when there is none), the files we wrote, the links
    we wrote and, per reader, its exit status and files."""
    archive, feed = source
    dirs = {k: os.path.join(root, k) for k in ("ours", "bsdtar", "unar")}
    for d in dirs.values():
        os.mkdir(d)
    status, out = run([probe, "-x", dirs["ours"], archive] + ([password] if password else []), root,
                      timeout=TIMEOUT)
    result, problem = None, ""
    if status is None:
        problem = "hang"
    elif status != 0:
        problem = "crash (exit %d)" % status
    else:
        try:
            result = json.loads(out.decode("utf-8", errors="replace"))
        except json.JSONDecodeError as e:
            problem = "bad output: %s" % e
    # bsdtar opens one file only; a volume set reaches it as one stream.
    cmd = ["bsdtar", "-x", "--no-same-owner", "-C", dirs["bsdtar"], "-f", "-" if feed else archive]
    b_status = run(cmd + (["--passphrase", password] if password else []), dirs["bsdtar"], feed)[0]
    cmd = ["unar", "-q", "-D", "-f", "-nr", "-k", "skip", "-o", dirs["unar"]]
    u_status = run(cmd + (["-p", password] if password else []) + [archive], dirs["unar"])[0]
    ours, links = hashes(dirs["ours"])
    readers = {"bsdtar": (b_status, hashes(dirs["bsdtar"])[0]),
               "unar": (u_status, hashes(dirs["unar"])[0])}
    return result, problem, ours, links, readers


def entries_of(result):
    """Stored path -> (code, size) of every file (not folder) we were given;
    the last entry wins where a name repeats, as it does on disk."""
    out = {}
    for f in result.get("files", []):
        if not f["flags"] & FLAG_DIRECTORY:
            out[stored_path(f["name"])] = (f["extract"], f["size"])
    return out


def row(probe, corpus, name):
    volumes = volume_set(corpus, name)
    root = tempfile.mkdtemp(prefix="corpus-bytes-")
    try:
        if name.endswith("_rar_aa"):
            # Pieces cut out of one archive, not volumes: put back together.
            joined = os.path.join(root, name[:-3] + ".rar")
            with open(joined, "wb") as out:
                for v in volumes:
                    with open(v, "rb") as f:
                        shutil.copyfileobj(f, out)
            source = (joined, None)
        else:
            source = (volumes[0], volumes if len(volumes) > 1 else None)
        passes = [(PASSWORDS.get(name), None)]
        if name in FILE_PASSWORDS:
            passes.append(FILE_PASSWORDS[name])
        merged = None
        for i, (password, only) in enumerate(passes):
            folder = os.path.join(root, str(i))
            os.mkdir(folder)
            result, problem, ours, links, readers = extract_all(probe, source, password, folder)
            if result is None:
                return (name, "-", "-", "-", "-", "-", "FAIL: " + problem), []
            got = (result, entries_of(result), ours, links, readers)
            if merged is None:
                merged = got
                continue
            # Only the files named take this pass's results.
            _, entries, ours0, links0, readers0 = merged
            tables = [(entries, got[1]), (ours0, ours)] + \
                [(readers0[k][1], readers[k][1]) for k in readers]
            for p in only:
                for table, again in tables:
                    table.pop(p, None)
                    if p in again:
                        table[p] = again[p]
            links0 |= links
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return judge(name, *merged)


def judge(name, result, entries, ours, links, readers):
    """The table row, and one line a file for --detail."""
    ok = sorted(p for p, (c, _) in entries.items() if c == 0 and p in ours)
    lost = sorted(p for p, (c, _) in entries.items() if c == 0 and p not in ours)
    bad = [c for c, _ in entries.values() if c != 0]
    end = result.get("end", result["open"])

    def state(reader, p):
        theirs = readers[reader][1]
        if p not in theirs:
            return "missing"
        if theirs[p] == ours.get(p):
            return "same"
        # What a reader leaves behind when it fails on a file.
        if theirs[p] == EMPTY and entries.get(p, (0, 0))[1] > 0:
            return "empty"
        return "differs"

    def bytes_of(reader, p):
        return readers[reader][1][p] if state(reader, p) in ("same", "differs") else None

    def agreed(p):
        b = bytes_of("bsdtar", p)
        return b if b is not None and b == bytes_of("unar", p) else None

    wrong = [p for p in ok if agreed(p) not in (None, ours[p])]
    unsettled = [p for p in ok if agreed(p) is None]
    # Bytes both readers agree on for a file we gave an error, wrote
    # differently or never named.
    theirs = set(readers["bsdtar"][1]) | set(readers["unar"][1])
    contested = sorted(p for p in theirs if p not in ok and agreed(p) not in (None, ours.get(p)))

    count = "%d/%d" % (len(ok), len(entries))
    if bad:
        count += " (" + ",".join("%d×%d" % (bad.count(c), c) for c in sorted(set(bad))) + ")"
    cells = []
    for reader in ("bsdtar", "unar"):
        status, files = readers[reader]
        if status is None:
            cells.append("hang")
        elif not files:
            cells.append("failed (exit %d)" % status if status else "wrote nothing")
        elif not ok:
            cells.append("wrote %d" % len(files) + (" (exit %d)" % status if status else ""))
        else:
            states = [state(reader, p) for p in ok]
            if all(s == "same" for s in states):
                cells.append("same")
            else:
                cells.append(", ".join("%s %d" % (s, states.count(s)) for s in STATES
                                       if s in states or s == "same") +
                             (" (exit %d)" % status if status else ""))

    damaged = sorted(set(bad) | ({end} if end != ERAR_END_ARCHIVE else set()))
    note, checks = NOTES.get(name, (None, []))
    for check in checks:
        if callable(check):
            off = [p for p in ok if ours[p] != hashlib.sha256(check(p)).hexdigest()]
        else:
            off = [p for p in ok if state(check, p) != "same"]
        if off:
            note = "FAIL: the note no longer holds for " + ", ".join(off[:3])
            break
    if wrong:
        verdict = "FAIL: differs from bsdtar and unar: " + ", ".join(wrong[:3])
    elif lost:
        verdict = "FAIL: code 0 but nothing written: " + ", ".join(lost[:3])
    elif links:
        verdict = "FAIL: wrote a link: " + ", ".join(sorted(links)[:3])
    elif contested or (unsettled and not damaged):
        verdict = note or "FAIL: no note for " + ", ".join((contested or unsettled)[:3])
    elif damaged:
        verdict = note or "damaged: code " + ",".join(map(str, damaged))
    else:
        verdict = "same as bsdtar and unar"

    detail = []
    for p in sorted(set(entries) | set(ours) | theirs):
        code = entries[p][0] if p in entries else "-"
        detail.append("    %-44s ours %-3s %-12s bsdtar %-12s unar %s" % (
            json.dumps(p, ensure_ascii=False), code, ours[p][:12] if p in ours else "-",
            *(state(r, p) if state(r, p) != "differs" else readers[r][1][p][:12]
              for r in ("bsdtar", "unar"))))
    return (name, str(result["open"]), count, str(end)) + tuple(cells) + (verdict,), detail


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    probe, corpus = os.path.abspath(sys.argv[1]), sys.argv[2]
    check = "--check" in sys.argv[3:]
    detail = "--detail" in sys.argv[3:]
    if not os.path.isdir(corpus):
        print("corpus folder %s not found: skipped" % corpus)
        return SKIPPED
    missing = [t for t in ("bsdtar", "unar") if not shutil.which(t)]
    if missing:
        print("%s not found: skipped" % " and ".join(missing))
        return SKIPPED
    corpus = os.path.abspath(corpus)
    names = first_volumes(corpus)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        results = list(pool.map(lambda n: row(probe, corpus, n), names))
    rows = [r for r, _ in results]
    failures = sum(1 for r in rows if r[-1].startswith("FAIL"))

    widths = [max(len(r[i]) for r in rows + [HEADER]) for i in range(len(HEADER))]
    for line, files in [(HEADER, [])] + results:
        print("  ".join(cell.ljust(w) for cell, w in zip(line, widths)).rstrip())
        if detail and not line[-1].startswith("same"):
            print("\n".join(files))
    print("%d archives, %d failures" % (len(rows), failures))
    return 1 if check and failures else 0


HEADER = ("archive", "open", "ok/files", "end", "bsdtar", "unar", "verdict")

if __name__ == "__main__":
    sys.exit(main())
