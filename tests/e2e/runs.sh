# Archives and expected reports for runs.txt.
. "$(dirname "$E2E_SETUP")/expect.sh"
"$MKRAR" demo.rar --format 5 --comment 'Two lines\r\nof comment, 100%s' --file a.txt=alpha \
    --dir docs --file-size docs/b.txt=3000 >/dev/null
"$MKRAR" broken.rar --format 4 --file 1.txt=one --file 2.txt=two --file 3.txt=three \
    --file 4.txt=four --bad-crc 1 --bad-header 2 >/dev/null
mkdir -p inside
mv demo.rar broken.rar inside/
cd inside
c='Two lines
of comment, 100%s'
c=$(printf '%s' "$c" | sed 's/$/\r/' | head -c -1)
{ info demo.rar no yes no no no no no no 'no or older than 3.0'; comment "$c"; files
  listed a.txt 5; listed docs 0; listed 'docs\b.txt' 3000; } > list.expected
{ info demo.rar no yes no no no no no no 'no or older than 3.0'; comment "$c"
  tested a.txt '[Ok]'; tested docs '[Ok]'; tested 'docs\b.txt' '[Ok]'; } > test.expected
{ info demo.rar no yes no no no no no no 'no or older than 3.0'; comment "$c"
  extracted a.txt '[Ok]'; extracted docs '[Ok]'; extracted 'docs\b.txt' '[Ok]'; } > extract.expected
{ plain broken.rar; files; listed 1.txt 3; listed 2.txt 3; printf '\r\nFile header broken'; } > broken-list.expected
{ plain broken.rar; tested 1.txt '[Ok]'; tested 2.txt 'CRC error'; } > broken-test.expected
