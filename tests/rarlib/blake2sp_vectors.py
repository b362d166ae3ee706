#!/usr/bin/env python3
"""Reference BLAKE2sp digests for rar5_test.cpp, composed from hashlib's
BLAKE2s tree parameters (an implementation independent of ours).

The input is the same generator as the test's: byte i = (i * 7 + 3) & 0xFF.
Prints C++ table rows: {length, "hex digest"},
"""
import hashlib

def blake2sp(data: bytes) -> bytes:
    leaves = []
    for i in range(8):
        part = b"".join(data[k:k + 64] for k in range(i * 64, len(data), 512))
        leaves.append(hashlib.blake2s(part, fanout=8, depth=2, leaf_size=0, node_offset=i,
                                      node_depth=0, inner_size=32,
                                      last_node=(i == 7)).digest())
    return hashlib.blake2s(b"".join(leaves), fanout=8, depth=2, leaf_size=0, node_offset=0,
                           node_depth=1, inner_size=32, last_node=True).digest()

def pattern(n: int) -> bytes:
    return bytes((i * 7 + 3) & 0xFF for i in range(n))

if __name__ == "__main__":
    assert hashlib.blake2s(b"abc").hexdigest() == (
        "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982")
    for n in (0, 1, 63, 64, 65, 511, 512, 513, 1 << 20 | 3):
        print(f'    {{{n}, "{blake2sp(pattern(n)).hex()}"}},')
