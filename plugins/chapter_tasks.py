"""Sample plug-in in Python, written against the toolkit's source layout only (utils, config,
classis.*): the chapters of one course that can be studied, with their task points, and the
first page of its task progress. The course chosen last is kept in config.yml
(chapter_tasks → last_course) and offered again at the next start."""

from config import GloConfig

disName = "🧩 章节任务 (Python)"
author = "coursekit"
description = "选一门课程，列出可学习的章节与任务点，以及第一页任务进度；下次默认上次选的课程。"


def choose(user, log, settings):
    """The course asked for, or None to go back to the menu."""
    last = settings.get("last_course", "")
    names = [course.course_name for course in user.course_list]
    log.info("您的课程:\n" + "\n".join(f"{k}. {name}" for k, name in enumerate(names, start=1)))
    default = f"直接回车选上次的《{last}》" if last in names else "直接回车返回主菜单"
    while True:
        answer = input(f"\n请输入课程序号({default}):").strip()
        if not answer:
            return user.course_list[names.index(last)] if last in names else None
        if answer.isdigit() and 1 <= int(answer) <= len(names):
            return user.course_list[int(answer) - 1]
        log.error(f"没有序号为 \"{answer}\" 的课程，请输入 1 到 {len(names)} 之间的序号")


def run(user, log):
    if not user.course_list:
        log.warning("当前账号没有课程")
        return
    settings = GloConfig.data.setdefault("chapter_tasks", {})
    course = choose(user, log, settings)
    if course is None:
        return
    settings["last_course"] = course.course_name
    try:
        course.get_chapter()
        progress = course.get_progress_data() or []
    except Exception as e:
        log.error(f"读取《{course.course_name}》失败: {e}")
        return
    lines = [f"《{course.course_name}》可学习的章节"]
    tasks = 0
    for unit in course.chapter_list:
        lines.append(unit["catalog_name"])
        for item in unit["child_chapter"]:
            if item["available"]:
                lines.append("  " * (item["depth"] + 1) + f"{item['name']}  [任务点 {item['job_count']}]")
                tasks += item["job_count"]
    lines.append("任务进度（第一页）:")
    for entry in progress:
        lines.append(f"  {entry.get('name', '?')} — {entry.get('status', '?')}" if isinstance(entry, dict)
                     else f"  {entry}")
    log.info("\n".join(lines))
    log.success(f"可学习的章节共 {tasks} 个任务点，已完成 {course.mission_fn}")
