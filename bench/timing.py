"""What the Python benchmarks share: the median time of a call."""

import statistics
import time


def timed(call, runs):
    """The median of `runs` timed calls of `call`, in milliseconds, after
    one untimed call (it warms the page cache and the libraries)."""
    call()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times) * 1000
