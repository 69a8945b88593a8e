"""Sample plug-in in Python: every course at once, one bar each.

The same chart as progress_overview.so: minutes done and due, the tasks' states as ✓ ◐ ✗,
colour only where the console takes it, every line within 40 columns; as JSON when
coursekit run --json asks."""

import os
import sys

import coursekit

disName = "🐍 全部课程进度 (Python)"
author = "coursekit"
description = ("用 Python 写成的全部课程进度：每门一条进度条，已学与应学分钟数，"
               "任务状态 ✓ 已完成、◐ 进行中、✗ 未完成。适合 40 列宽的终端。")

COLUMNS = 40
BAR_CELLS = 20
INDENT = "   "


def colour_allowed():
    """As the program decides for its own output: a terminal, TERM not dumb, NO_COLOR unset or empty."""
    return sys.stdout.isatty() and os.environ.get("TERM") != "dumb" and not os.environ.get("NO_COLOR")


def painter(on):
    return (lambda text, code: f"\x1b[{code}m{text}\x1b[0m") if on else (lambda text, code: text)


def fit(text, width):
    """`text` cut to `width` columns, "…" marking the cut."""
    if coursekit.display_width(text) <= width:
        return text
    out = ""
    for character in text:
        if coursekit.display_width(out + character) + 1 > width:
            break
        out += character
    return out + "…"


def minutes(value):
    text = f"{value:.1f}"
    return text[:-2] if text.endswith(".0") else text


def task_states(results):
    """"已完成" is done and "进行中" under way, as the platform words them; anything else is still to do."""
    done = going = still = 0
    for entry in results if isinstance(results, list) else []:
        status = entry.get("status") if isinstance(entry, dict) else None
        if status == "已完成":
            done += 1
        elif status == "进行中":
            going += 1
        else:
            still += 1
    return done, going, still


def bar_line(done, due, paint):
    if due <= 0:
        return INDENT + "没有应学时长"
    share = min(max(done / due, 0.0), 1.0)
    filled = int(share * BAR_CELLS + 0.5)
    return INDENT + paint("█" * filled, "32") + "░" * (BAR_CELLS - filled) + f" {done / due * 100:3.0f}%"


def detail_line(done, due, states, paint):
    tasks = "  ".join(f"{paint(mark, code)} {count}" for mark, code, count in zip("✓◐✗", ("32", "33", "31"), states))
    return INDENT + fit(f"{minutes(done)} / {minutes(due)} 分钟", COLUMNS - 3 - 16) + "  " + tasks


def report_json(user, log):
    """Every course with its minutes and its tasks' states, or why they could not be read."""
    courses = []
    all_done = all_due = 0.0
    for number, course in enumerate(user.course_list, start=1):
        entry = {"number": number, "name": course.course_name, "open": course.ifOpen}
        if course.ifOpen:
            try:
                done, due = course.get_time_log()
                states = task_states(course.get_progress_data())
            except Exception as error:  # the course's pages could not be read: say so and go on
                log.error(f"《{coursekit.printable_inline(course.course_name)}》的学习统计读取失败: {error}")
                entry["error"] = str(error)
            else:
                entry.update({"done_minutes": done, "due_minutes": due, "share": done / due if due > 0 else None,
                              "tasks": dict(zip(("done", "going", "open"), states))})
                all_done += done
                all_due += due
        courses.append(entry)
    document = {"courses": courses, "done_minutes": all_done, "due_minutes": all_due}
    coursekit.report_json(document)


def run(user, log):
    if coursekit.report_format() == "json":
        report_json(user, log)
        return
    if not user.course_list:
        log.warning("当前账号没有课程")
        return
    paint = painter(colour_allowed())
    lines = ["各课程学习进度（已学 / 应学）"]
    failures = []
    all_done = all_due = 0.0
    for number, course in enumerate(user.course_list, start=1):
        name = coursekit.printable_inline(course.course_name)
        lines.append(fit(f"{number}. {name}", COLUMNS))
        if not course.ifOpen:
            lines.append(INDENT + "未开放")
            continue
        try:
            done, due = course.get_time_log()
            states = task_states(course.get_progress_data())
        except Exception as error:  # the course's pages could not be read: say so and go on
            lines.append(INDENT + paint("✗", "31") + " 统计读取失败（原因见下方）")
            failures.append(f"《{name}》的学习统计读取失败: {error}")
            continue
        lines += [bar_line(done, due, paint), detail_line(done, due, states, paint)]
        all_done += done
        all_due += due
    # Colour codes go straight to the terminal; every text from outside is made printable above.
    print("\n".join(lines), flush=True)
    for failure in failures:
        log.error(failure)
    log.success(f"共 {len(user.course_list)} 门课程，已学 {minutes(all_done)} / 应学 {minutes(all_due)} 分钟")
