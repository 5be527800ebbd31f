"""Keyboard and screen-reader use of the main window, through the real accessibility bus."""

import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "support"))
import a11y  # noqa: E402
import pyatspi  # noqa: E402
import xwin  # noqa: E402

xwin.private_display()

binary = sys.argv[1]
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


a11y.start_bus()
tmp = tempfile.mkdtemp(prefix="velmora-a11y-")
proc = subprocess.Popen([binary], cwd=tmp, env=dict(os.environ, TMPDIR=tmp, QT_QPA_PLATFORM="xcb"))
try:
    win = xwin.wait_for_window("Velmorav1.0")
    app = a11y.find_application("velmora")
    frame = app[0]
    check(frame.getRoleName() == "frame" and frame.name == "Velmorav1.0", f"frame {frame.name!r}")
    nodes = list(a11y.walk(frame))

    def by_role(role):
        return [n for n in nodes if n.getRoleName() == role]

    # The edit box and the combo boxes carry the caption of the label before them.
    edit = by_role("text")[0]
    check(edit.name == "路径：", f"edit box name {edit.name!r}")
    check(a11y.text_of(edit) == "尚未保存", f"edit box text {a11y.text_of(edit)!r}")
    combos = by_role("combo box")
    captions = [a11y.labelled_by(c) for c in combos]
    check(captions == [["线路数："], ["采样率："], ["采用大小："]], f"combo box labels {captions}")
    buttons = [b.name for b in by_role("push button")]
    check(buttons == ["播放录音", "开始录制", "暂停录制", "选择输入"], f"buttons {buttons}")

    # The status text and the recorded size are readable, and follow the monitor.
    status = by_role("status bar")
    check(len(status) == 1, "one status bar")
    parts = [p.name for p in status[0]]
    check(parts[0] == "状态：", f"first status part {parts}")
    a11y.wait_until(lambda: [p.name for p in status[0]][1] == "就绪", what="status 就绪")
    size = [n for n in by_role("label") if n.description == "已录制："]
    check(len(size) == 1, "the size label is described as 已录制：")
    a11y.wait_until(lambda: size[0].name == "0KB", what="size 0KB")

    # The input level meter at the status bar's end: read in dB, empty at idle, never focused.
    meters = [n for n in status[0] if n.getRoleName() == "progress bar"]
    assert [m.name for m in meters] == ["输入电平"], f"level meters {[m.name for m in meters]}"
    meter = meters[0]
    check(a11y.value_of(meter) == (-60.0, -60.0, 0.0), f"idle meter value {a11y.value_of(meter)}")
    check(meter.description == "输入电平：录音时显示", f"idle meter description {meter.description!r}")
    check(not meter.getState().contains(pyatspi.STATE_FOCUSABLE), "the meter takes focus")

    # Tab walks the enabled controls from top to bottom, then the input chooser in the status bar,
    # and wraps around. The play button is disabled until a file was saved, and the pause button
    # while nothing records.
    subprocess.run(["xdotool", "windowfocus", "--sync", str(win.id)], check=True)
    order = []
    for _ in range(9):
        node = a11y.wait_until(lambda: a11y.focused(app), what="a focused control")
        order.append(node.name if node.getRoleName() != "combo box" else a11y.labelled_by(node)[0])
        subprocess.run(["xdotool", "key", "--clearmodifiers", "Tab"], check=True)
        a11y.wait_until(lambda: a11y.focused(app) is not None and
                        a11y.focused(app) != node, what="focus to move")
    check(order == ["路径：", "线路数：", "采样率：", "开始录制", "采用大小：", "选择输入", "路径：", "线路数：",
                    "采样率："], f"tab order {order}")

    # Space and Enter press the focused button: focus is on 开始录制 after the walk above.
    record = a11y.focused(app)
    check(record.name == "开始录制", f"focus after the walk: {record.name!r}")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "space"], check=True)
    a11y.wait_until(lambda: record.name == "停止录制", what="Space to start recording")
    a11y.wait_until(lambda: [p.name for p in status[0]][1] == "录制中……", what="status 录制中……")
    a11y.wait_until(lambda: meter.description.startswith("输入："), what="the meter to name the input")
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Return"], check=True)
    dialog = xwin.wait_for_window("另存为")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(dialog.id)], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "Escape"], check=True)
    a11y.wait_until(lambda: not xwin.windows_named("另存为"), what="Escape to cancel the dialog")
    check(record.name == "开始录制", f"after cancelling: {record.name!r}")
    check(a11y.text_of(edit) == "尚未保存", "cancelling saves nothing")

    xwin.close(win)
    check(proc.wait(timeout=5) == 0, "exit code 0")
    check(os.listdir(tmp) == [], f"left behind: {os.listdir(tmp)}")
finally:
    if proc.poll() is None:
        proc.kill()
    a11y.stop_bus()

if failures:
    print("\n".join(failures))
    sys.exit(1)
print("accessible names, status, size, level meter, tab order, Space and Enter as the window sets "
      "them")
