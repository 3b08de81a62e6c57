#!/usr/bin/python3
"""Start-up benchmark: time from process start to the page's DOMContentLoaded in the app's
window, against a bare WebKit view loading the same three files from disk, in one run;
then the resident memory of the app process and of its web process. Run it under Xvfb
inside a private network namespace:

  unshare --net --fork bash -c 'ip link set lo up; WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 \
      xvfb-run -a /usr/bin/python3 bench/startup.py build'
"""
import os
import statistics
import subprocess
import sys
import time

build = sys.argv[1] if len(sys.argv) > 1 else "build"
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "legacy-ui")
exe = os.path.join(build, "bench", "bench-shell_startup")
if not os.path.exists(exe):
    subprocess.run(["cmake", "--build", build, "--target", "bench-shell_startup"], check=True)


def once(mode):
    t0 = time.monotonic()
    args = [exe, mode] + ([src] if mode == "--bare" else [])
    out = subprocess.run(args, capture_output=True, text=True, timeout=60).stdout
    fig = dict(line.split() for line in out.splitlines() if line.count(" ") == 1)
    return float(fig["dcl"]) - t0, int(fig["rss_app_kib"]), int(fig["rss_web_kib"])


results = {"--app": [], "--bare": []}
for _ in range(runs):
    for mode in results:  # interleaved, so both see the same machine load
        results[mode].append(once(mode))

for mode, rs in results.items():
    t = statistics.median(r[0] for r in rs) * 1000
    print(f"{mode[2:]:5} start-up to DOMContentLoaded: median {t:.1f} ms over {runs} runs; "
          f"resident memory: process {statistics.median(r[1] for r in rs) / 1024:.1f} MiB, "
          f"web process {statistics.median(r[2] for r in rs) / 1024:.1f} MiB")
app = statistics.median(r[0] for r in results["--app"])
bare = statistics.median(r[0] for r in results["--bare"])
print(f"ratio app/bare: {app / bare:.2f} (target at most 1.20)")
