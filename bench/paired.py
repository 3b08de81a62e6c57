"""Paired figures for the Python benchmarks: within every round the two sides run one after
the other, the side that goes first alternating from round to round; the first round is a
warm-up and is not counted; each counted round gives one ratio."""
import statistics


def run_pairs(rounds, ours, theirs, warm_up=True):
    """The (ours, theirs) results of `rounds` counted rounds, after one warm-up round unless
    `warm_up` is false (a cold first round is then counted too)."""
    pairs = []
    for k in range(rounds + int(warm_up)):
        if k % 2 == 0:
            a = ours()
            b = theirs()
        else:
            b = theirs()
            a = ours()
        if k >= int(warm_up):
            pairs.append((a, b))
    return pairs


def run_turns(rounds, sides):
    """The results of every side in `rounds` counted rounds, after one warm-up round; the side
    that goes first moves on by one from round to round."""
    turns = []
    for k in range(rounds + 1):
        results = [None] * len(sides)
        for s in range(len(sides)):
            i = (k + s) % len(sides)
            results[i] = sides[i]()
        if k:
            turns.append(tuple(results))
    return turns


def spread(values, fmt="{:.1f}"):
    """"min A, median B, max C" of the values."""
    return "min {}, median {}, max {}".format(*(fmt.format(v) for v in (min(values), statistics.median(values),
                                                                         max(values))))


def ratios(pairs):
    return [a / b for a, b in pairs]
