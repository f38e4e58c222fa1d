#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/. Text readers start from real detection lines
and a few odd ones; the binary targets from inputs encoded the way their decoders read them
(FuzzedDataProvider takes integers from the end of the input, so each stream is reversed)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


class Stream:
    def __init__(self):
        self.out = []

    def u8(self, v):
        self.out.append(v & 0xFF)

    def i8(self, v):
        self.u8(v + 128)

    def i16(self, v):
        u = v + 32768
        self.out += [u >> 8, u & 0xFF]

    def u32(self, v):
        self.out += [(v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF]

    def grid(self, value, step):
        # any_float on its grid path: a mode byte of 40 or more, then int16 * step
        self.u8(200)
        self.i16(int(round(value / step)))

    def raw(self, f):
        self.u8(0)
        self.u32(struct.unpack("<I", struct.pack("<f", f))[0])

    def small(self, byte):
        # small_or_any on its byte path: byte * scale
        self.u8(32)
        self.u8(byte)

    def small_int(self, v):
        self.u8(8)
        self.u8(v + 4)

    def tracker_header(self, low_score_pass):
        # score threshold .3, max_age 30, 1 hit, match threshold .3, look-back 3, "giou",
        # direction weight .2, then the low-score switch and no trace output
        self.small(77)
        self.small_int(30)
        self.small_int(1)
        self.small(77)
        self.small_int(3)
        self.u8(0)
        self.small(51)
        self.u8(1 if low_score_pass else 0)
        self.u8(0)

    def bytes(self):
        return bytes(reversed(self.out))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def mot_frames(first, last):
    rows = {}
    with open(os.path.join(ROOT, "data", "vtest", "det.txt")) as f:
        for line in f:
            frame = int(line.split(",")[0])
            if first <= frame <= last:
                rows.setdefault(frame, []).append([float(v) for v in line.split(",")[2:7]])
    return [rows.get(k, []) for k in range(first, last + 1)]


def text_seeds():
    with open(os.path.join(ROOT, "data", "vtest", "det.txt")) as f:
        write("fuzz_mot_parser", "vtest_head.txt", "".join(f.readlines()[:12]))
    write("fuzz_mot_parser", "odd_lines.txt",
          "5,3,10,20,30,40,0.9\n\n7,1,1,2,3,4,0.5,,0.25\n1,2,3\nx,1,2,3,4,5,6\n"
          "2,1,nan,inf,-inf,1e40,0.3,2\r\n3,1,12.7,1,1,1,1,99999999999,\n")
    with open(os.path.join(ROOT, "data", "vtest", "csv", "1.csv")) as f:
        write("fuzz_csv_reader", "vtest_1.csv", f.read())
    write("fuzz_csv_reader", "odd_lines.csv",
          "x1,y1,x2,y2,score,class\n\n1,2,,3,4,5,6\r\n 0.5,1,2,3,0.9,0,\n1,2,3,4,5\n1e39,2,3,4,5,6\n")


def lapjv_seed(flags, cost, cap=None):
    s = Stream()
    s.u8(flags)
    s.u8(len(cost))
    s.u8(len(cost[0]) if cost else 0)
    if cap is not None:
        s.i8(cap)
    for row in cost:
        for c in row:
            s.i8(int(c * 8)) if flags & 8 else s.grid(c, 1.0 / 64)
    return s.bytes()


def binary_seeds():
    # flags: 1 extend, 2 sum, 4 ragged, 8 exact, cap selector in bits 4..6
    write("fuzz_lapjv", "capped_2x3", lapjv_seed(1 | 2 | 8, [[-0.5, -0.25, 1], [-0.75, 0.5, -1]]))
    write("fuzz_lapjv", "square_uncapped", lapjv_seed(2 | 8 | (1 << 4), [[1, 2, 3], [2, 4, 6], [3, 6, 9]]))
    write("fuzz_lapjv", "quantised_cap", lapjv_seed(1 | 2 | 8 | (5 << 4), [[-1, 0.5], [0.25, -2]], cap=4))
    write("fuzz_lapjv", "grid_4x4", lapjv_seed(1 | 2, [[-0.9, -0.1, 0, -0.3], [-0.8, -0.85, -0.2, 0],
                                                       [0, 0, -0.5, -0.5], [-0.4, 0, 0, -0.6]]))

    s = Stream()
    dets = [[10, 10, 50, 90, 0.9, 0], [60, 10, 100, 90, 0.8, 0], [200, 200, 240, 280, 0.7, 0]]
    trks = [[12, 11, 52, 91, 0], [58, 12, 98, 92, 0]]
    s.u8(len(dets))
    s.u8(len(trks))
    for _ in range(6):
        s.u8(0)  # every shape as expected
    s.grid(0.3, 1.0 / 256)
    s.grid(0.2, 1.0 / 256)
    for row in dets + trks:
        for v in row:
            s.grid(v, 1.0 / 64)
    for _ in trks:
        s.grid(0.6, 1.0 / 16384)
        s.grid(0.8, 1.0 / 16384)
    for row in trks:
        for v in row[:4] + [0.9]:
            s.grid(v, 1.0 / 64)
    write("fuzz_associate", "two_tracks_three_dets", s.bytes())

    # Twenty frames of the sample video: the first frame starts the tracks, later ones move
    # pool rows so that tracks keep their detections, lose them and find them again.
    s = Stream()
    s.tracker_header(low_score_pass=True)
    frames = mot_frames(1, 20)
    for k, dets in enumerate(frames):
        dets = dets[:16]
        s.u8(100)
        s.u8(len(dets))
        for i, (left, top, w, h, score) in enumerate(dets):
            if k == 0 or i % 5 == 4:
                s.u8(1)  # new box
                s.u8(int(left / 2))
                s.u8(int(top / 2))
                s.u8(min(255, int(w)))
                s.u8(min(255, int(h)))
                s.u8(min(255, int(score * 200)))
                s.i8(0)
            else:
                s.u8(4 * i)  # earlier row i, moved
                for _ in range(4):
                    s.i8(3)
                s.u8(0)
    write("fuzz_ocsort_update", "vtest_20_frames", s.bytes())

    s = Stream()
    s.tracker_header(low_score_pass=False)
    s.u8(12)  # a seven-column matrix
    s.u8(1)
    for _ in range(7):
        s.grid(1, 0.25)
    s.u8(100)
    s.u8(2)
    s.u8(2)  # any floats
    for v in (float("nan"), 0, float("inf"), 5, 0.9, 1e9):
        s.raw(v)
    s.u8(1)
    for v in (10, 10, 0, 0, 200, 0):
        s.u8(v)
    write("fuzz_ocsort_update", "wrong_width_and_nan", s.bytes())


if __name__ == "__main__":
    text_seeds()
    binary_seeds()
