#!/usr/bin/env python3
"""Regenerates what the README shows the programs print, and its pictures, from the current
build: every block marked <!-- output: NAME --> is replaced by what its commands print now
(an excerpt where the README gives one), every Python block marked <!-- run: NAME --> is run
and its output written into the block <!-- output: NAME --> after it, and the pictures are
written by the shown commands themselves (docs/render_vtest.png, docs/plot_scores.png).

The commands run as shown, from a scratch folder that links build/, data/, docs/ and python/
of the repository, so their relative paths work and their results (results/, scores.csv,
vtest_tracks.mp4) stay out of the repository. Needs the build (build/, with the programs)
and the Python package installed in --python's environment; the video programs run under
xvfb-run. Takes about a minute, most of it rendering vtest.avi.

    scripts/readme_outputs.py [--python .venv/bin/python] [--readme README.md]
"""

import argparse
import re
import shlex
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import List, Optional, Sequence, Tuple

REPO = Path(__file__).resolve().parent.parent
VTEST = "/usr/share/doc/opencv-doc/examples/data/vtest.avi"

# An excerpt: (pattern of its first line, number of lines) for each part kept, in order; a
# pattern of None with a negative count keeps the last lines. Parts that do not follow each
# other are joined by a "..." line, as the README elides.
Parts = Sequence[Tuple[Optional[str], int]]


@dataclass
class Command:
    shown: str  # the command line as the README shows it after "$ "
    parts: Parts = ()  # empty: the whole output
    stdin: str = ""
    display: bool = False  # opens a window: run under xvfb-run
    answers: Sequence[Tuple[str, str]] = ()  # (prompt, typed answer) of interactive programs
    prompt_line: bool = True  # show "$ shown" above the output


@dataclass
class Block:
    commands: List[Command] = field(default_factory=list)


BLOCKS = {
    "track": Block([
        Command("build/tavrin track data/dev/MOT15-train data/dev/MOT20-train -o results", [(r"^sequence", 2), (None, -2)]),
        Command("head -2 results/MOT20-01.txt"),
    ]),
    "eval": Block([
        Command("build/tavrin eval --gt data/dev/MOT15-train --results data/dev/reference/MOT15-train/sort_frcnn "
                "--csv scores.csv", [(r"rules", 3), (None, -2)]),
    ]),
    "render": Block([
        Command(f"build/tavrin render --video {VTEST} --detections data/vtest/det.txt -o vtest_tracks.mp4"),
        Command('ffmpeg -v error -i vtest_tracks.mp4 -vf "select=eq(n\\,149),split[a][b];[a]palettegen=max_colors=128[p];'
                '[b][p]paletteuse=dither=none" -frames:v 1 -y docs/render_vtest.png'),
    ]),
    "mot_tracker": Block([
        Command("printf 'data/vtest/det.txt\\n' | build/mot_tracker",
                [(r"^Please enter", 6), (r"^Frame 1 ", 3), (r"^=== Multi-class", 7), (r"^=== Per-Class", 5)]),
    ]),
    "video_tracker": Block([
        Command("build/video_tracker", [(r"^Plz input the video", 6), (r"^=== Multi-class", 2)], display=True,
                answers=[("Plz input the video Absolute path: ", VTEST),
                         ("Plz input the Absolute path of folder contains each detection per frame: ", "data/vtest/csv")]),
    ]),
    "detection_viewer": Block([
        Command(f"printf '%s\\n%s\\n' {VTEST} data/vtest/csv | build/detection_viewer", [(r"^Plz input", 4)],
                display=True),
    ]),
}


def excerpt(lines: List[str], parts: Parts) -> List[str]:
    if not parts:
        return lines
    out: List[str] = []
    end = 0
    for pattern, count in parts:
        if pattern is None:
            start = len(lines) + count
        else:
            start = next((i for i in range(end, len(lines)) if re.search(pattern, lines[i])), None)
            if start is None:
                sys.exit(f"readme_outputs: no line matching {pattern!r} in:\n" + "\n".join(lines))
        if start != end:
            out.append("...")
        stop = start + (-count if pattern is None else count)
        out.extend(lines[start:stop])
        end = stop
    if end < len(lines):
        out.append("...")
    return out


def run(command: Command, workdir: Path) -> List[str]:
    shell = command.shown
    if command.answers:
        shell = "printf '" + "\\n".join(answer for _, answer in command.answers) + "\\n' | " + shell
    if command.display:
        shell = f"xvfb-run -a sh -c {shlex.quote(shell)}"
    done = subprocess.run(shell, shell=True, cwd=workdir, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"readme_outputs: {command.shown} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    text = done.stdout + done.stderr
    # What a terminal shows of an interactive run: each answer after its prompt.
    for prompt, answer in command.answers:
        text = text.replace(prompt, prompt + answer + "\n", 1)
    lines = text.rstrip("\n").split("\n") if text.strip() else []
    shown = [line.rstrip() for line in excerpt(lines, command.parts)]
    return ([f"$ {command.shown}"] if command.prompt_line else []) + shown


def fenced_block(readme: str, marker: str) -> Tuple[int, int]:
    """Start and end offsets of the contents of the fenced block right after the marker."""
    at = readme.find(marker)
    if at < 0:
        sys.exit(f"readme_outputs: the README has no {marker}")
    fence = re.compile(r"```[a-z]*\n").search(readme, at)
    if fence is None or readme[at + len(marker):fence.start()].strip():
        sys.exit(f"readme_outputs: no code block right after {marker}")
    end = readme.find("```", fence.end())
    return fence.end(), end


def replace_block(readme: str, name: str, lines: List[str]) -> str:
    start, end = fenced_block(readme, f"<!-- output: {name} -->")
    return readme[:start] + "".join(line + "\n" for line in lines) + readme[end:]


def run_python_blocks(readme: str, python: Path, workdir: Path) -> str:
    for name in re.findall(r"<!-- run: ([\w-]+) -->", readme):
        start, end = fenced_block(readme, f"<!-- run: {name} -->")
        done = subprocess.run([python, "-c", readme[start:end]], cwd=workdir, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"readme_outputs: the Python block {name} failed:\n{done.stderr}")
        readme = replace_block(readme, name, done.stdout.rstrip("\n").split("\n"))
    return readme


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--python", type=Path, default=REPO / ".venv" / "bin" / "python",
                        help="an interpreter with the tavrin package installed")
    parser.add_argument("--readme", type=Path, default=REPO / "README.md")
    parser.add_argument("--only", nargs="*", help="names of the blocks to regenerate (default: all)")
    args = parser.parse_args()
    readme = args.readme.read_text(encoding="utf-8")
    with tempfile.TemporaryDirectory(prefix="readme-") as folder:
        workdir = Path(folder)
        for name in ("build", "data", "docs", "python"):
            (workdir / name).symlink_to(REPO / name)
        for name, block in BLOCKS.items():
            if args.only is None or name in args.only:
                print(f"readme_outputs: {name}", file=sys.stderr)
                readme = replace_block(readme, name, [line for c in block.commands for line in run(c, workdir)])
        if args.only is None or "python" in args.only:
            readme = run_python_blocks(readme, args.python.absolute(), workdir)
    args.readme.write_text(readme, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
