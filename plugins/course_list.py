"""Sample plug-in in Python: every course of the account in an aligned table, or as JSON.

The same work as course_list.so, written against the coursekit module."""

import coursekit

disName = "🐍 课程列表 (Python)"
author = "coursekit"
description = "用 Python 写成的课程列表：名称、教师、是否开放。不发送任何请求。"


def table(rows):
    widths = [max(coursekit.display_width(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ("".join(coursekit.pad_to(cell, width + 2) for cell, width in zip(row, widths)).rstrip(" ")
             for row in rows)
    return "\n".join(lines)


def document(user):
    courses = [{"number": number, "name": course.course_name, "teacher": course.course_author,
                "open": course.ifOpen, "course_id": course.course_id, "class_id": course.class_id}
               for number, course in enumerate(user.course_list, start=1)]
    return {"courses": courses, "count": len(courses), "open": sum(1 for c in courses if c["open"])}


def run(user, log):
    if coursekit.report_format() == "json":
        coursekit.report_json(document(user))
        return
    rows = [["序号", "课程名称", "教师", "状态"]]
    for number, course in enumerate(user.course_list, start=1):
        # Escaped before the widths are taken, so that the columns line up as shown.
        rows.append([str(number), coursekit.printable_inline(course.course_name),
                     coursekit.printable_inline(course.course_author), "开放" if course.ifOpen else "未开放"])
    coursekit.Console.instance().print(table(rows))
    open_courses = sum(1 for course in user.course_list if course.ifOpen)
    log.success(f"共 {len(user.course_list)} 门课程，其中 {open_courses} 门开放")
