# Real archives made by RAR (the shared corpus), the reports the program must
# show for them, and the files bsdtar extracts, for corpus.txt.
. "$(dirname "$E2E_SETUP")/expect.sh"
corpus=$(cd "$(dirname "$E2E_SETUP")/../../../shared/corpus" 2>/dev/null && pwd) || {
    echo "corpus not found (../shared/corpus)"; exit 1; }
for f in test_read_format_rar_compress_normal.rar test_read_format_rar5_solid.rar \
         test_read_format_rar_filter.rar\
         test_read_format_rar_multivolume.part0001.rar test_read_format_rar_multivolume.part0002.rar \
         test_read_format_rar_multivolume.part0003.rar test_read_format_rar_multivolume.part0004.rar; do
    cp "$corpus/$f" . || exit 1
done
mkdir -p ours theirs
cp test_read_format_rar_compress_normal.rar test_read_format_rar5_solid.rar ours/
(cd theirs && bsdtar -xf ../test_read_format_rar_compress_normal.rar &&
    bsdtar -xf ../test_read_format_rar5_solid.rar)

# Every file of an archive (lsar follows volume sets), as the program names them.
names() { lsar "$1" | tail -n +2 | sed 's|/$||; s|/|\\|g'; }
report() { # archive, info line values..., verb function
    archive=$1; shift
    verb=$1; shift
    info "$archive" "$@"
    names "$archive" | while IFS= read -r n; do $verb "$n" '[Ok]'; done
}
report test_read_format_rar_compress_normal.rar tested no no no no no no no no 'no or older than 3.0' > normal.expected
report test_read_format_rar5_solid.rar tested no no no yes no no no no 'no or older than 3.0' > solid.expected
report test_read_format_rar_filter.rar tested no no no no no no no no 'no or older than 3.0' > filter.expected
report test_read_format_rar_multivolume.part0001.rar tested yes no no no yes no no no yes > volumes.expected
