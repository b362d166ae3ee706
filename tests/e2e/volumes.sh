# A stored volume set with its second volume taken away, for volumes.txt.
. "$(dirname "$E2E_SETUP")/expect.sh"
"$MKRAR" set.part1.rar --format 5 --volume-size 1500 --file-size big.txt=4000 --file after.txt=end >/dev/null
[ -f set.part3.rar ] || { echo "expected three volumes"; exit 1; }
mv set.part2.rar away.rar
first='Volume:\t\tyes'
{ info set.part1.rar yes no no no yes no no no yes; tested big.txt '[Ok]'; tested after.txt '[Ok]'; } > ok.expected
{ info set.part1.rar yes no no no yes no no no yes; tested big.txt 'Volume open error'; } > cancel.expected
{ info set.part1.rar yes no no no yes no no no yes; printf '\r\nTesting %-45s' big.txt; } > before-prompt.expected
