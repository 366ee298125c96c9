#!/usr/bin/env python3
"""Times whole processes: time_commands.py REPEAT COMMAND [-- COMMAND ...]

Runs each command REPEAT times, the commands taking turns in a new random order every round, so that a
slow spell of the machine falls on all of them alike. Each process is started directly (posix_spawn, its
output to /dev/null) and waited for with wait4: the wall time runs from the spawn to the end of the wait,
the CPU time (user + system) and the peak resident memory come from the process' own resource usage. No
shell or timing program is started around it, so their start-up is in no figure.

Prints one line per command, in the order given: the best wall seconds, the best CPU seconds and the
lowest peak KB of its runs, or "failed" when any run did not exit with status 0.
"""
import os
import random
import shutil
import sys
import time


def run_once(argv):
    path = shutil.which(argv[0]) or argv[0]
    actions = [
        (os.POSIX_SPAWN_OPEN, 0, os.devnull, os.O_RDONLY, 0),
        (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0),
        (os.POSIX_SPAWN_OPEN, 2, os.devnull, os.O_WRONLY, 0),
    ]
    started = time.perf_counter()
    pid = os.posix_spawn(path, argv, os.environ, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - started
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        return None
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def main(args):
    if len(args) < 2:
        sys.exit(__doc__)
    repeat = int(args[0])
    commands, current = [], []
    for word in args[1:]:
        if word == "--":
            commands.append(current)
            current = []
        else:
            current.append(word)
    commands.append(current)
    if repeat < 1 or any(not command for command in commands):
        sys.exit(__doc__)

    results = [[] for _ in commands]
    failed = [False] * len(commands)
    for _ in range(repeat):
        order = list(range(len(commands)))
        random.shuffle(order)
        for k in order:
            if failed[k]:
                continue
            measured = run_once(commands[k])
            if measured is None:
                failed[k] = True
            else:
                results[k].append(measured)
    for k in range(len(commands)):
        if failed[k]:
            print("failed")
            continue
        wall = min(r[0] for r in results[k])
        cpu = min(r[1] for r in results[k])
        kb = min(r[2] for r in results[k])
        print(f"{wall:.3f} {cpu:.2f} {kb}")


if __name__ == "__main__":
    main(sys.argv[1:])
