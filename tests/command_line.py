"""--help, --version and mistakes on the command line answer on the terminal without a display,
in Chinese for a Chinese locale and in English otherwise, and leave no file behind."""

import os
import subprocess
import sys
import tempfile

binary, version = sys.argv[1], sys.argv[2]

USAGE_EN = "Usage: velmora [options]\n"
USAGE_ZH = "用法：velmora [选项]\n"

# (arguments, locale variables, exit code, start of stdout, start of stderr)
CASES = [
    (["--help"], {"LANG": "en_US.UTF-8"}, 0, USAGE_EN, ""),
    (["-h"], {"LANG": "zh_CN.UTF-8"}, 0, USAGE_ZH, ""),
    (["--help"], {"LANG": "zh_CN.UTF-8", "LC_ALL": "en_GB.UTF-8"}, 0, USAGE_EN, ""),
    (["--help"], {}, 0, USAGE_EN, ""),
    (["--version"], {"LANG": "C"}, 0, f"velmora {version}\nLicence: GPL-3.0-or-later", ""),
    (["-v"], {"LANG": "zh_CN.UTF-8"}, 0, f"velmora {version}\n许可证：GPL-3.0-or-later", ""),
    # Qt's own options are left for QApplication, not taken for mistakes.
    (["-style", "fusion", "--version"], {"LANG": "C"}, 0, f"velmora {version}\n", ""),
    (["--bogus"], {"LANG": "en_US.UTF-8"}, 2, "", "velmora: unknown option '--bogus'\n" + USAGE_EN),
    (["-bogus"], {"LANG": "zh_CN.UTF-8"}, 2, "", "velmora：未知选项“-bogus”\n" + USAGE_ZH),
    (["--help", "--bogus"], {"LANG": "C"}, 2, "", "velmora: unknown option '--bogus'\n" + USAGE_EN),
    (["1.wav"], {"LANG": "C"}, 2, "", "velmora: unexpected argument '1.wav'\n" + USAGE_EN),
    (["-platform"], {"LANG": "zh_CN.UTF-8"}, 2, "", "velmora：命令行有误："),
]

failures = []
for args, locale, code, out, err in CASES:
    home = tempfile.mkdtemp(prefix="velmora-cli-")
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LANG", "LANGUAGE",
                        "LC_ALL", "LC_MESSAGES")}
    env.update(locale, HOME=home, TMPDIR=home, XDG_DATA_HOME=os.path.join(home, "data"))
    # A window or an X connection would fail or hang here; the timeout catches the hang.
    run = subprocess.run([binary, *args], cwd=home, env=env, capture_output=True, timeout=20)
    stdout, stderr = run.stdout.decode(), run.stderr.decode()
    problems = []
    if run.returncode != code:
        problems.append(f"exit {run.returncode}, wanted {code}")
    if not stdout.startswith(out) or (not out and stdout):
        problems.append(f"stdout {stdout!r}")
    if not stderr.startswith(err) or (not err and stderr):
        problems.append(f"stderr {stderr!r}")
    if os.listdir(home):
        problems.append(f"left behind {os.listdir(home)}")
    if problems:
        failures.append(f"{' '.join(args)} {locale}: " + "; ".join(problems))
    else:
        print(f"ok: {' '.join(args)} {locale} -> {run.returncode}")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
