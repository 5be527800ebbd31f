"""Runs the drivers of bench/http_memory.sh against a local HTTP server and prints medians.

    python3 http_memory.py BENCH_DIR RUNS
"""

import functools
import http.server
import os
import statistics
import subprocess
import sys
import tempfile
import threading

bench_dir, runs = sys.argv[1], int(sys.argv[2])


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


with tempfile.TemporaryDirectory(prefix="velmora-bench-") as www:
    os.mkdir(os.path.join(www, "tamsik"))
    with open(os.path.join(www, "tamsik", "1.txt"), "w") as f:
        f.write("1.2|http://example.com/|")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0),
                                             functools.partial(Quiet, directory=www))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/tamsik/1.txt"

    ends = {}
    for way in ("qt", "curl", "helper"):
        rows = []
        for _ in range(runs):
            out = subprocess.run([os.path.join(bench_dir, f"velmora_http_bench_{way}"), url],
                                 check=True, capture_output=True, text=True).stdout
            rows.append(dict(field.split("=", 1) for field in out.split()))

        def median(key):
            return statistics.median(float(row[key]) for row in rows)

        before, after, end = (median(k) / 1024 for k in
                              ("rss_before_kib", "rss_after_fetch_kib", "rss_end_kib"))
        ends[way] = end
        print(f"{way:7} RSS before {before:5.1f} MiB, after the GET {after:5.1f} MiB, at the end "
              f"{end:5.1f} MiB (+{end - before:.1f} MiB); first GET {median('fetch_ms'):.1f} ms; "
              f"still mapped: {rows[0]['still_mapped']}")
    print(f"ratio at the end, in-process/helper: Qt {ends['qt'] / ends['helper']:.2f}x, "
          f"libcurl {ends['curl'] / ends['helper']:.2f}x")
