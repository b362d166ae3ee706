#!/bin/sh
# Fuzzes the archive library: fuzz.sh BUILD_DIR [SECONDS [TARGET]]
# TARGET is archive (the whole API, the default) or a decoder: lz29, lz50,
# ppmd. Seeds are the shared corpus of real archives and what the fixture
# writer makes; findings land in BUILD_DIR/findings/TARGET. FUZZ_JOBS=N runs
# N processes side by side on one shared corpus, each for the whole time;
# each one's figures are in its fuzz-K.log there.
set -eu
build=$(cd "$1" && pwd)
seconds=${2:-300}
target=${3:-archive}
corpus=$(cd "$(dirname "$0")/.." && pwd)/../shared/corpus
seeds=$build/seeds
mkdir -p "$seeds" "$build/found-$target" "$build/findings/$target"

mkrar=$build/mkrar
for f in 4 5; do
    "$mkrar" "$seeds/plain$f.rar" --format $f --comment "seed" --file a.txt=hello --dir d \
        --file-size d/b.txt=3000 >/dev/null
    "$mkrar" "$seeds/enc$f.rar" --format $f --password password --encrypt-files \
        --file a.txt=secret >/dev/null
    "$mkrar" "$seeds/hdr$f.rar" --format $f --password password --encrypt-headers \
        --encrypt-files --file a.txt=secret >/dev/null
    "$mkrar" "$seeds/vol$f.part1.rar" --format $f --volume-size 1500 \
        --file-size big.txt=4000 >/dev/null
done

dirs="$build/found-$target $seeds"
[ -d "$corpus" ] && dirs="$dirs $corpus"
cd "$build/findings/$target"
# Whole archives need room for headers and data; the decoders do their work
# on far less, and short inputs keep them fast.
max_len=65536
[ "$target" = archive ] && max_len=262144
jobs=
[ "${FUZZ_JOBS:-1}" -gt 1 ] && jobs="-jobs=$FUZZ_JOBS -workers=$FUZZ_JOBS"
# shellcheck disable=SC2086
exec "$build/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -max_len=$max_len -print_final_stats=1 $jobs $dirs
