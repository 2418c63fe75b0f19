"""The writer of the follow tests, a process apart from the viewer: appends
bytes FROM..TO (end excluded) of file SOURCE to file DEST, in one write.
Usage: append_bytes.py SOURCE FROM TO DEST"""
import sys

source, start, end, dest = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
with open(source, "rb") as f:
    f.seek(start)
    piece = f.read(end - start)
with open(dest, "ab") as f:
    f.write(piece)
