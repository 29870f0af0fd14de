"""2 -- reply latency: the target's second broadcast out of the plant to the
answer back in, quiet and under the flood, against bare_echo. The target
broadcasts twice, a second apart, as a sorter does; the tool answers only
once it has heard it again, so the latency runs from the second broadcast,
and an answer before it is a fault of behaviour. On a quiet network every
exchange must be answered: one that is not is the tool's behaviour, not its
speed. Under the flood the kernel drops datagrams when a socket's queue
overflows, the baseline's as well as the tool's, so a lost exchange there is
shown beside the baseline's and is no check of the tool."""
from lib.report import at_most, behaviour, exactly, row, timing
from lib.rig import RECEIVER_CPU, TARGET, fleet_args
from lib.helpers import note
from lib.stats import interleaved, percentile

NAME = "latency"
LABEL = "2 latency"
GOALS = {"ratio_p50": timing("<= x1.5", at_most(1.5)),
         "lost": behaviour("none lost", exactly(0)),
         "early": behaviour("none", exactly(0))}
# A sorter's broadcasts, a second apart.
GAP_MS = 1000
# From the second broadcast: the tool answers a target heard only once 5 s
# after that hearing, so a second broadcast lost under the flood is still
# answered in time.
ANSWER_WITHIN_MS = 7000
# Each exchange takes a second and more, so fewer of them than the other
# figures' runs.
EXCHANGES, SHORT_EXCHANGES = 200, 20
# sorter-sim floods until its --duration: long enough for every exchange of
# the condition, each a fresh program, two broadcasts and the answer.
FLOOD_ROUNDS = 10 ** 9
FLOOD_SECONDS_PER_EXCHANGE = 2


def exchange(rig, argv):
    """One exchange with a fresh program: ("lat", ns), ("early", ns) for an
    answer before the second broadcast, or ("lost", None) when it went
    unanswered or the program failed."""
    rig.spawner.start(argv)
    answer = rig.probe.ask("ping %d %d" % (GAP_MS, ANSWER_WITHIN_MS),
                           timeout=(GAP_MS + ANSWER_WITHIN_MS) / 1000.0 + 5)
    ended = rig.spawner.wait(5000)
    if answer[0] in ("lat", "early") and ended["status"] == 0:
        return answer[0], int(answer[1])
    return "lost", None


def one_condition(rig, programs, count):
    samples = {name: [] for name, _ in programs}
    lost = {name: 0 for name, _ in programs}
    early = {name: 0 for name, _ in programs}
    for _, order in interleaved(programs, count):
        for name, argv in order:
            kind, ns = exchange(rig, argv)
            if kind == "lat":
                samples[name].append(ns)
            elif kind == "early":
                early[name] += 1
            else:
                lost[name] += 1
    result = {name: {"p50_us": percentile(s, 50) / 1000.0, "p99_us": percentile(s, 99) / 1000.0,
                     "n": len(s), "lost": lost[name], "early": early[name]}
              for name, s in samples.items()}
    result["ratio_p50"] = result["tool"]["p50_us"] / result["bare"]["p50_us"]
    return result


def measure(rig):
    count = SHORT_EXCHANGES if rig.short else EXCHANGES
    programs = [("tool", rig.tool_argv()), ("bare", [rig.bins["bare_echo"], rig.ws_dev, TARGET])]
    rig.spawner.pin(RECEIVER_CPU)
    result = {}
    for condition in ("quiet", "flood"):
        sim = None
        if condition == "flood":
            seconds = min(3600, 60 + count * len(programs) * FLOOD_SECONDS_PER_EXCHANGE)
            sim = rig.start_sim(fleet_args(FLOOD_ROUNDS), duration=seconds)
        try:
            note("reply latency, %s: %d exchanges each, %d s apart" % (condition, count, GAP_MS // 1000))
            result[condition] = one_condition(rig, programs, count)
        finally:
            if sim is not None:
                rig.stop_sim(sim)
    rig.spawner.pin("all")
    return result


def rows(lat, _results):
    out = []
    for condition in ("quiet", "flood"):
        c = lat[condition]
        t, b = c["tool"], c["bare"]
        out += [
            row(LABEL, "%s p50 (us)" % condition, "%.1f" % t["p50_us"], "%.1f" % b["p50_us"],
                "x%.2f" % c["ratio_p50"], GOALS["ratio_p50"], c["ratio_p50"]),
            row(LABEL, "%s p99 (us)" % condition, "%.1f" % t["p99_us"], "%.1f" % b["p99_us"],
                "x%.2f" % (t["p99_us"] / b["p99_us"])),
            row(LABEL, "%s exchanges / lost" % condition, "%d / %d" % (t["n"], t["lost"]),
                "%d / %d" % (b["n"], b["lost"]), "",
                *((GOALS["lost"], t["lost"]) if condition == "quiet" else ())),
            # Never, quiet or not: the tool answers no target it heard once.
            row(LABEL, "%s answered before 2nd broadcast" % condition, "%d" % t["early"],
                "%d" % b["early"], "", GOALS["early"], t["early"]),
        ]
    return out
