"""A CBF3 file that asks for more memory than a 32-bit process can get.

36000 x 36000 pixels: 3.9 GB of rows, more than any 32-bit address space
holds in one piece. runSize and packedSize are just large enough for the
decoder's bounds to let the picture through to allocation: the file is
2.3 MB of zeros after the header.
"""
import struct

WIDTH = HEIGHT = 36000
RUN_SIZE = -(-WIDTH * HEIGHT // 255) * 4   # whole records of 255 pixels each
PACKED_SIZE = -(-RUN_SIZE // 9)            # LZSS gives at most 9 bytes per byte


def write(path):
    with open(path, 'wb') as out:
        out.write(b'CBF3' + struct.pack('<6I', WIDTH, HEIGHT, 0, 0, PACKED_SIZE, RUN_SIZE))
        out.truncate(28 + PACKED_SIZE)


if __name__ == '__main__':
    import sys
    write(sys.argv[1])
