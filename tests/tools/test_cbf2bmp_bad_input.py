#!/usr/bin/python3
"""cbf2bmp against every kind of bad input.

  test_cbf2bmp_bad_input.py CORPUS [--limit-memory] [--no-allocation-test] -- COMMAND...

COMMAND runs cbf2bmp (under Wine: wine-run.sh win32 cbf2bmp.exe). Every
damaged, foreign, unreadable or too large file must give one line on stderr
that names it and says what is wrong, leave no BMP behind, and make the exit
status 1, while the good files of the same run are still converted.
--limit-memory caps the address space at 2 GiB (native builds: a 64-bit
process could otherwise obtain the huge picture's memory).
"""
import argparse
import os
import pathlib
import resource
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / 'testsupport'))
import huge_cbf  # noqa: E402

# Corpus file names start with the kind of damage; the longest match wins.
REASONS = {
    'not-cbf': 'not a CBF picture',
    'not-cbf-two-bytes': 'cut off inside its header',  # "CB": a picture cut off inside its magic
    'short-header': 'the file is too short to hold a CBF header',
    'short-stream': 'the compressed data is cut off before its end',
    'truncated-reference': 'the compressed data ends inside a back-reference',
    'too-much-data': 'the compressed data holds more pixels than the picture',
    'too-little-data': 'the compressed data holds fewer pixels than the picture',
    'too-little-data-stream-far-too-short': "the compressed data is far too short for the picture's size",
    'partial-run-record': 'the run data ends with a partial record',
    'cbf1-width-not-multiple-of-8': "a CBF1 picture's width and height must be multiples of 8",
    'cbf1-height-not-multiple-of-8': "a CBF1 picture's width and height must be multiples of 8",
    'size-overflow': "the picture's size is too large for a bitmap",
}
OUT_OF_MEMORY = 'not enough memory to decode the picture (the picture alone takes 3888.0 MB)'
GOOD = ['cbf3-4x1-one-run.cbf', 'cbf1-encoded-8x8.cbf']

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def reason_for(name):
    prefixes = [p for p in REASONS if name.startswith(p)]
    return REASONS[max(prefixes, key=len)] if prefixes else None


def run(command, args, limit_memory):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    result = subprocess.run(command + args, capture_output=True, text=True, timeout=120,
                            preexec_fn=cap if limit_memory else None)
    return result.returncode, result.stderr.splitlines()


def expect_refused(lines, path, reason):
    """One stderr line names `path` and ends with `reason`."""
    mine = [line for line in lines if pathlib.Path(path).name in line]
    check(len(mine) == 1 and mine[0].startswith('cbf2bmp: ') and mine[0].endswith(': ' + reason),
          f'{path.name}: expected one line ending "{reason}", got {mine}')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('corpus', type=pathlib.Path)
    parser.add_argument('--limit-memory', action='store_true')
    parser.add_argument('--no-allocation-test', action='store_true')
    parser.add_argument('command', nargs='+')
    options = parser.parse_args()
    command = options.command

    with tempfile.TemporaryDirectory(dir=os.getcwd()) as scratch:
        scratch = pathlib.Path(scratch)
        out = scratch / 'out'
        out.mkdir()

        # Every damaged and foreign file of the corpus in one run, with good ones.
        bad = sorted(p for p in options.corpus.iterdir() if reason_for(p.name))
        check(len(bad) >= len(set(REASONS.values())), f'only {len(bad)} bad inputs found in {options.corpus}')
        good = [options.corpus / name for name in GOOD]
        status, lines = run(command, ['-o', str(out)] + [str(p) for p in bad + good], False)
        check(status == 1, f'batch: exit status {status}, expected 1')
        for path in bad:
            expect_refused(lines, path, reason_for(path.name))
        check(len(lines) == len(bad), f'batch: {len(lines)} lines on stderr for {len(bad)} bad files')
        made = sorted(p.name for p in out.iterdir())
        check(made == sorted(pathlib.Path(g).with_suffix('.bmp').name for g in GOOD),
              f'batch: output folder holds {made}')

        # Unreadable: a missing file, and a folder given as a file.
        missing = scratch / 'missing.cbf'
        status, lines = run(command, ['-o', str(out), str(missing)], False)
        check(status == 1, f'missing file: exit status {status}')
        mine = [line for line in lines if missing.name in line]
        check(len(mine) == 1 and ': cannot open the file: ' in mine[0] and not mine[0].endswith(': '),
              f'missing file: expected the reason after "cannot open the file", got {mine}')
        folder = scratch / 'folder.cbf'
        folder.mkdir()
        status, lines = run(command, ['-o', str(out), str(folder)], False)
        check(status == 1 and len(lines) == 1 and ' -r ' in lines[0],
              f'folder as input: status {status}, {lines}')

        # Unwritable output: -o names a file, not a folder. One line, before any file.
        not_a_folder = scratch / 'plain-file'
        not_a_folder.write_bytes(b'')
        status, lines = run(command, ['-o', str(not_a_folder), str(good[0]), str(good[0])], False)
        check(status == 1 and len(lines) == 1 and 'output folder' in lines[0] and 'plain-file' in lines[0],
              f'unwritable output: status {status}, {lines}')
        check(sorted(p.name for p in scratch.iterdir()) == ['folder.cbf', 'out', 'plain-file'],
              f'unwritable output left {sorted(p.name for p in scratch.iterdir())}')

        # Too large to allocate: the program's own answer, not a crash.
        if not options.no_allocation_test:
            huge = scratch / 'huge.cbf'
            huge_cbf.write(huge)
            status, lines = run(command, ['-o', str(out), str(huge)], options.limit_memory)
            check(status == 1, f'huge picture: exit status {status}, {lines}')
            expect_refused(lines, huge, OUT_OF_MEMORY)
            check(not (out / 'huge.bmp').exists(), 'huge picture: a BMP was written')

    for failure in failures:
        print('FAILED:', failure)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
