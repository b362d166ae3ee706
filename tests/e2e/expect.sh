# Shell pieces for the setups of the end-to-end scripts: the report texts the
# program must show, written out independently of its code.

# info PATH VOLUME COMMENT LOCKED SOLID NEWNAMING AUTH RECOVERY ENCRHEADERS FIRSTVOLUME
info() {
    printf '\r\nArchive %s\r\n' "$1"
    printf '\r\nVolume:\t\t%s\r\nComment:\t%s\r\nLocked:\t\t%s\r\nSolid:\t\t%s' "$2" "$3" "$4" "$5"
    printf '\r\nNew naming:\t%s\r\nAuthenticity:\t%s\r\nRecovery:\t%s' "$6" "$7" "$8"
    printf '\r\nEncr.headers:\t%s\r\nFirst volume:\t%s' "$9" "${10}"
    printf '\r\n-------------------------------------\r\n'
}
plain() { info "$1" no no no no no no no no 'no or older than 3.0'; }
comment() { printf '\r\nComment:\r\n%s\r\n' "$1"; }
files() { printf '\r\nFiles:\r\n-------------------------------------'; }
listed() { printf '\r\n%-45s [%s]' "$1" "$2"; }      # name, size
tested() { printf '\r\nTesting %-45s%s' "$1" "$2"; }   # name, status
extracted() { printf '\r\nExtracting %-45s%s' "$1" "$2"; }
