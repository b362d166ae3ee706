#!/bin/bash
# Checks archives of the older format from the fixture writer against two
# independent readers: lsar/unar (package unar) and bsdtar (libarchive-tools).
#   rar4_oracle.sh path/to/mkrar
# Exits 77 (skipped) when a tool is missing.
#
# What the tools cannot check, so nothing here asserts it (the unit tests
# cover it against the corpus instead):
# - comments: lsar only says that there is one (its text comes out empty,
#   also for the real archives of the corpus); file comments show nowhere.
# - encryption: bsdtar has no RAR encryption; unar decrypts nothing right,
#   not even the corpus archives made by RAR; lsar cannot list any archive
#   with encrypted headers (corpus included).
# - bsdtar follows no volumes (it reads them concatenated), takes no solid
#   archives, and finds a self-extractor's archive only 64 KiB or more in.
set -u
MKRAR=${1:?usage: rar4_oracle.sh path/to/mkrar}
[ -x "$MKRAR" ] || { echo "no mkrar at $MKRAR"; exit 1; }
MKRAR=$(cd "$(dirname "$MKRAR")" && pwd)/$(basename "$MKRAR")
for tool in lsar unar bsdtar python3; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passed=0 failed=0

check() { # description, command...
    local what=$1
    shift
    if "$@" >"$work/out" 2>&1; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $what"
        sed 's/^/    /' "$work/out" | head -20
    fi
}
mk() { # archive, options...
    local out=$1
    shift
    "$MKRAR" "$out" --format 4 "$@" >/dev/null
}
# lsar's view: one "name<TAB>size" line per entry.
lsar_list() {
    lsar -j "$@" | python3 -c '
import json, sys
for e in json.load(sys.stdin)["lsarContents"]:
    print("%s\t%d" % (e["XADFileName"], e.get("XADFileSize", 0)))'
}
lsar_has() { # key, archive: some entry or the archive has the key set
    lsar -j "$2" | grep -q "\"$1\": "
}
expect() { # expected text (printf %b), command...
    local want=$1
    shift
    diff <(printf '%b' "$want") <("$@")
}
unar_tree() { # archive, expected tree [, password]
    rm -rf "$work/x" && unar -q -D -o "$work/x" ${3:+-p "$3"} "$1" >/dev/null && diff -r "$2" "$work/x"
}
bsdtar_tree() { # expected tree, archive files... (concatenated)
    local want=$1
    shift
    rm -rf "$work/b" && mkdir "$work/b" && cat "$@" | (cd "$work/b" && bsdtar -xf -) &&
        diff -r "$want" "$work/b"
}
lines() { # the text mkrar's --file-size writes
    python3 -c '
import sys
n = int(sys.argv[1]); s = ""; i = 1
while len(s) < n:
    s += "line %d of the test data\n" % i; i += 1
sys.stdout.write(s[:n])' "$1"
}

# Files and directories.
mk plain.rar --file a.txt='hello\n' --dir sub --file 'sub/b.txt=second\n'
mkdir -p want/plain/sub && printf 'hello\n' >want/plain/a.txt && printf 'second\n' >want/plain/sub/b.txt
check "plain: lsar names and sizes" expect 'a.txt\t6\nsub\t0\nsub/b.txt\t7\n' lsar_list plain.rar
check "plain: bsdtar names" expect 'a.txt\nsub\nsub/b.txt\n' bsdtar -tf plain.rar
check "plain: unar contents" unar_tree plain.rar want/plain
check "plain: bsdtar contents" bsdtar_tree want/plain plain.rar

# Many files.
mk many.rar --many 300
check "many: lsar count" expect '300\n' sh -c 'lsar_out=$(lsar many.rar | tail -n +2 | wc -l); echo $lsar_out'
check "many: bsdtar count" expect '300\n' sh -c 'bsdtar -tf many.rar | wc -l'
check "many: bsdtar contents" expect 'file 299\n' bsdtar -xOf many.rar f000299.txt

# Unicode names: high byte 0, a shared high byte, full characters, surrogates.
names=('Ünïcødé.txt' '日本語のファイル.txt' '€ Ω Ж 中.txt' 'emoji 😀.txt')
args=() listing='' && mkdir -p want/uni
for n in "${names[@]}"; do
    args+=(--file "$n=$n")
    printf '%s' "$n" >"want/uni/$n"
    listing+="$n\t$(printf '%s' "$n" | wc -c)\n"
done
mk uni.rar "${args[@]}"
check "unicode: lsar names" expect "$listing" lsar_list uni.rar
check "unicode: bsdtar names" expect "$(printf '%s\\n' "${names[@]}")" bsdtar -tf uni.rar
check "unicode: unar contents" unar_tree uni.rar want/uni
check "unicode: bsdtar contents" bsdtar_tree want/uni uni.rar

# A declared size above 4 GiB (listing only).
mk big.rar --declared huge.bin=5000000000 --file after=1
check "big: lsar size" expect 'huge.bin\t5000000000\nafter\t1\n' lsar_list big.rar
check "big: bsdtar size" sh -c 'bsdtar -tvf big.rar | grep -q " 5000000000 .* huge.bin$"'

# Volumes in both naming schemes.
mkdir -p want/vol && lines 3000 >want/vol/big.txt && printf hi >want/vol/small
mk vol.part1.rar --file-size big.txt=3000 --file small=hi --volume-size 1000
mk old.rar --file-size big.txt=3000 --file small=hi --volume-size 1000 --old-naming
check "volumes: all written" test -f vol.part4.rar -a -f old.r02
for first in vol.part1.rar old.rar; do
    check "$first: lsar names and sizes of the set" expect 'big.txt\t3000\nsmall\t2\n' lsar_list "$first"
    check "$first: unar contents" unar_tree "$first" want/vol
done
check "vol.part1.rar: bsdtar contents (joined)" bsdtar_tree want/vol vol.part1.rar vol.part2.rar vol.part3.rar vol.part4.rar
check "old.rar: bsdtar contents (joined)" bsdtar_tree want/vol old.rar old.r00 old.r01 old.r02

# Unix host and a symlink.
mk link.rar --unix --file a.txt=hello --symlink l=a.txt
check "symlink: bsdtar" sh -c 'bsdtar -tvf link.rar | grep -q "^l.* l -> a.txt$"'
check "symlink: lsar" lsar_has XADIsLink link.rar
check "symlink: unar" sh -c 'rm -rf x && unar -q -D -o x link.rar >/dev/null && test "$(readlink x/l)" = a.txt'

# Damage: a header CRC, a data CRC.
mk bh.rar --file a=1 --file b=2 --file c=3 --bad-header 1
mk bc.rar --file a=1 --file b=2 --bad-crc 1
check "bad header: bsdtar stops there" sh -c '! bsdtar -tf bh.rar >list 2>err; grep -q "Header CRC error" err && test "$(cat list)" = a'
check "bad crc: unar refuses the file" sh -c 'rm -rf x; ! unar -q -o x bc.rar >log 2>&1; grep -q "Wrong checksum" log'

# Comment, solid, self-extractor, encryption flags.
mk cmt.rar --comment 'Archive comment' --file a.txt=x
check "comment: lsar sees one" lsar_has XADComment cmt.rar
mk solid.rar --solid --file a.txt=hello --file b.txt=world
mkdir -p want/solid && printf hello >want/solid/a.txt && printf world >want/solid/b.txt
check "solid: unar contents" unar_tree solid.rar want/solid
mk sfx.exe --sfx --file a.txt=hello
mkdir -p want/sfx && printf hello >want/sfx/a.txt
check "sfx: lsar finds the archive" sh -c 'lsar sfx.exe | grep -q "Embedded RAR"'
check "sfx: unar contents" unar_tree sfx.exe want/sfx
mk enc.rar --password pw --encrypt-files --file a.txt=secret
check "encrypted data: lsar flags it" lsar_has XADIsEncrypted enc.rar
mk eh.rar --password pw --encrypt-files --encrypt-headers --file a.txt=secret
check "encrypted headers: lsar wants a password" sh -c 'lsar eh.rar 2>&1 | grep -q "requires a password"'

echo "rar4 oracles: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
