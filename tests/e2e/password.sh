# Encrypted archives for password.txt.
. "$(dirname "$E2E_SETUP")/expect.sh"
"$MKRAR" enc.rar --format 5 --password 'sec ret' --encrypt-files --file a.txt=alpha --file b.txt=beta >/dev/null
"$MKRAR" hdr.rar --format 4 --password 'sec ret' --encrypt-headers --encrypt-files \
    --file one.txt=1 --file two.txt=22 >/dev/null
{ plain enc.rar; tested a.txt '[Ok]'; tested b.txt '[Ok]'; } > enc-ok.expected
{ plain enc.rar; tested a.txt 'CRC error'; } > enc-bad.expected
{ plain enc.rar; printf '\r\nTesting %-45s' a.txt; } > enc-prompt.expected
{ info hdr.rar no no no no no no no yes 'no or older than 3.0'; files; } > hdr-prompt.expected
{ info hdr.rar no no no no no no no yes 'no or older than 3.0'; files; listed one.txt 1; listed two.txt 2; } > hdr-ok.expected
{ info hdr.rar no no no no no no no yes 'no or older than 3.0'; files; printf '\r\nFile header broken'; } > hdr-bad.expected
