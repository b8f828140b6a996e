# Draws the objective and the test error of sorvex runs after each epoch
# against training time, with LIBLINEAR's objective as a reference line.
# Usage: plot_convergence.py out.png liblinear_cost lambda=log [lambda=log ...]
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

out, liblinear_cost = sys.argv[1], float(sys.argv[2])
runs = [arg.split("=", 1) for arg in sys.argv[3:]]


def epochs(log):
    times, costs, errors = [], [], []
    with open(log) as f:
        for line in f:
            if m := re.match(r"Total training time (\S+) secs\.", line):
                times.append(float(m.group(1)))
            elif m := re.match(r"train: Cost: (\S+)\.$", line):
                costs.append(float(m.group(1)))
            elif m := re.match(r"test:  Misclassification: (\S+)%\.", line):
                errors.append(float(m.group(1)))
    if not times or not (len(times) == len(costs) == len(errors)):
        sys.exit(f"plot_convergence: no complete epochs in {log}")
    return times, costs, errors


# The objectives of different lambdas lie far apart, so each gets its own panel.
fig = plt.figure(figsize=(11, 2.3 * len(runs) + 1))
grid = fig.add_gridspec(len(runs), 2)
ax_err = fig.add_subplot(grid[:, 1])
colors = plt.rcParams["axes.prop_cycle"].by_key()["color"]
for k, (lam, log) in enumerate(runs):
    times, costs, errors = epochs(log)
    ax = fig.add_subplot(grid[k, 0])
    ax.plot(times, costs, marker="o", color=colors[k], label=f"sorvex, lambda={lam}")
    if k == 0:
        ax.axhline(liblinear_cost, color="black", linestyle="--", label="LIBLINEAR")
        ax.set_title("Objective on the training set after each epoch")
    ax.ticklabel_format(axis="y", useOffset=False)
    ax.set_ylabel("objective")
    ax.legend(fontsize=8)
    if k == len(runs) - 1:
        ax.set_xlabel("training time (processor seconds)")
    ax_err.plot(times, errors, marker="o", color=colors[k], label=f"sorvex, lambda={lam}")
ax_err.set_xlabel("training time (processor seconds)")
ax_err.set_ylabel("test misclassification (%)")
ax_err.set_title("Test error after each epoch")
ax_err.legend(fontsize=8)
fig.text(0.5, 0.01,
         f"The LIBLINEAR line is its model's value of sorvex's objective at lambda={runs[0][0]} "
         "(mean hinge loss + lambda/2 w.w, bias not regularised).\nLIBLINEAR regularises its bias, "
         "so the line is close to, not exactly, the optimum of that objective.",
         ha="center", va="bottom", fontsize=8.5)
fig.tight_layout(rect=(0, 0.06, 1, 1))
fig.savefig(out, dpi=110)
