"""The whole session of bench_session.so, with requests and lxml: sign in with the password, read
the course list, then every course's chapter tree and statistics, with the same requests and the
same XPath questions as coursekit.

Usage: python_session.py PLATFORM_YML USERNAME PASSWORD [CURL_CONFIG]
Prints the summary line of the plug-in, then the Content-Encoding values the answers came with.
With CURL_CONFIG, also writes there a config for `curl -K` that sends the same requests with the
same headers and bodies, so that the curl command line can make the session's requests too.
"""
import re
import socket
import sys
import time

import requests
from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from lxml import etree

_real_getaddrinfo = socket.getaddrinfo
socket.getaddrinfo = lambda host, *a, **k: _real_getaddrinfo(
    "127.0.0.1" if str(host).endswith(".localhost") else host, *a, **k)

USER_AGENT = ("Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36")
encodings = set()
sent = []  # every request made, redirects included, for the curl config


def settings(path):
    """The flat keys of platform.yml (the host names are unique among them)."""
    values = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r'^\s*(\w+):\s*"?([^"]*?)"?\s*$', line)
            if m and m.group(2):
                values[m.group(1)] = m.group(2)
    return values


def encrypt_des(message, key):
    # DES is triple DES with one key three times
    padder = padding.PKCS7(64).padder()
    data = padder.update(message.encode()) + padder.finalize()
    encryptor = Cipher(algorithms.TripleDES(key.encode()), modes.ECB()).encryptor()
    return (encryptor.update(data) + encryptor.finalize()).hex()


def checked(answer):
    sent.extend(r.request for r in answer.history + [answer])
    answer.raise_for_status()
    encodings.add(answer.headers.get("Content-Encoding", "identity"))
    return answer


def first(element, path):
    """xpath_first: the one answer, or the empty text when there is none or more than one."""
    found = element.xpath(path)
    if isinstance(found, str):
        return found
    if len(found) != 1:
        return ""
    return found[0]


def text(element, path):
    found = first(element, path)
    return found if isinstance(found, str) else found.xpath("string(.)")


def chapter_items(li, depth, into):
    handler = text(li, "./div/@onclick")
    knowledge_id = handler.split("'")[3] if handler else ""
    title = first(li, "./div/div/div[@class='catalog_name newCatalog_name']/a[@class='clicktitle']")
    tasks = text(li, "./div[1]/div[1]/div[@class='catalog_task']/input/@value")
    name = ("" if knowledge_id else "🔒 ") + ("" if isinstance(title, str) else title.xpath("string(.)").strip())
    into.append({"name": name, "depth": depth, "knowledge_id": knowledge_id, "job_count": int(tasks) if tasks else 0})
    for child in li.xpath("./ul/li"):
        chapter_items(child, depth + 1, into)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_curl_config(path, ca):
    """One group of options a request; curl shares its cookie engine and connections between them."""
    with open(path, "w", encoding="utf-8") as f:
        for i, r in enumerate(sent):
            if i:
                f.write("next\n")
            f.write("url = " + quoted(r.url) + "\n")
            f.write("cacert = " + quoted(ca) + '\ncookie = ""\ncompressed\noutput = "/dev/null"\n')
            f.write('write-out = "%{http_code} %header{content-encoding}\\n"\n')
            if r.method != "GET":
                body = r.body.decode() if isinstance(r.body, bytes) else (r.body or "")
                f.write("data-binary = " + quoted(body) + "\n")
            for name, value in r.headers.items():
                if name.lower() not in ("cookie", "content-length", "host"):
                    f.write("header = " + quoted(name + ": " + value) + "\n")


def main():
    p = settings(sys.argv[1])
    username, password = sys.argv[2], sys.argv[3]
    ca = p["ca_file"]
    session = requests.Session()
    session.headers.update({"User-Agent": USER_AGENT, "Accept-Encoding": "gzip, deflate, br"})

    passport, portal = p["passport"], p["portal"]
    body = ("fid=314&uname=" + username + "&password=" + encrypt_des(password, p["login_key"]) +
            "&refer=http%253A%252F%252F" + portal + "&t=true")
    login = checked(session.post("https://" + passport + p["login_path"], data=body, verify=ca, headers={
        "Accept": "application/json, text/javascript, */*; q=0.01",
        "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6",
        "Content-Type": "application/x-www-form-urlencoded; charset=UTF-8",
        "Origin": "https://" + passport,
        "Referer": "https://" + passport + "/login?loginType=4&fid=314&newversion=true&refer=http://" + portal,
        "Sec-Fetch-Dest": "empty", "Sec-Fetch-Mode": "cors", "Sec-Fetch-Site": "same-origin",
        "X-Requested-With": "XMLHttpRequest"}))
    if not login.json().get("status"):
        sys.exit("sign-in refused: " + login.text)

    course_host, stat = p["course"], p["statistics"]
    page = checked(session.get("https://" + course_host + "/mooc2-ans/visit/courses/list?v=1675234609566&rss=1&start=0"
                               "&size=500&catalogId=0&" + p["course_list_filter_key"] + "=0&searchname=", verify=ca))
    courses = []
    for item in etree.HTML(page.text).xpath("//ul[@id='courseList']/li"):
        link = text(item, "./div[2]/h3/a/@href")
        if not link.startswith("http"):
            continue
        courses.append({"id": text(item, "./div[1]/input[@class='courseId']/@value"),
                        "class": text(item, "./div[1]/input[@class='clazzId']/@value"),
                        "cpi": re.search(r"[?&]cpi=([^&#]+)", link).group(1),
                        "name": text(item, "./div[2]/h3/a/span/@title"),
                        "teacher": text(item, "./div[2]/p[@class='line2 color3']/@title"),
                        "open": first(item, "./div[1]/a[@class='not-open-tip']") == ""})

    chapters = tasks = visits = progress = 0
    minutes = 0.0
    block = p["chapter_block_class"]
    for c in courses:
        ids = "courseid=" + c["id"] + "&clazzid=" + c["class"] + "&cpi=" + c["cpi"]
        doc = etree.HTML(checked(session.get("https://" + course_host + "/mooc2-ans/mycourse/studentcourse?" + ids +
                                             "&ut=s&t=" + str(int(time.time())), verify=ca)).text)
        root = first(doc, "//div[@class='" + block + "']")
        if isinstance(root, str):
            sys.exit("no chapter block for " + c["name"])
        text(root, "./div[1]/h2/span/text()")
        for unit in root.xpath("./div[2]/div[@class='chapter_td']/div[@class='chapter_unit']"):
            text(unit, "./div[1]/div[1]/div[@class='catalog_name newCatalog_name']/a/span/text()").strip()
            items = []
            for li in unit.xpath("./div[2]/ul/li"):
                chapter_items(li, 0, items)
            chapters += len(items)
            tasks += sum(i["job_count"] for i in items)

        form = ("clazzid=" + c["class"] + "&courseid=" + c["id"] + "&cpi=" + c["cpi"] + "&ut=s&year=2023&month=03")
        count = checked(session.post("https://" + stat + "/stat2/study-pv/chart", data=form, verify=ca, headers={
            "Accept": "application/json, text/javascript, */*; q=0.01",
            "Accept-Language": "zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6",
            "Content-Type": "application/x-www-form-urlencoded; charset=UTF-8"})).json()
        if isinstance(count.get("total"), int):
            visits += count["total"]

        index = checked(session.get("https://" + stat + "/study-data/index?courseid=" + c["id"] + "&clazzid=" + c["class"] +
                                    "&cpi=" + c["cpi"] + "&ut=s&t=1683984845824", verify=ca)).text
        token = re.search(r"jobEnc = '(.*)';", index).group(1)
        time_page = checked(session.get("https://" + stat + "/stat2/task/s/index?courseid=" + c["id"] + "&cpi=" + c["cpi"] +
                                        "&clazzid=" + c["class"] + "&ut=s&pEnc=" + token + "&", verify=ca)).text
        accumulated = text(etree.HTML(time_page), "//div[@class='fl min']/span/text()")
        float(re.search(r"总时长 (\d+)", time_page).group(1))
        minutes += float(accumulated)

        answer = checked(session.get("https://" + stat + "/stat2/task/s/progress/detail?clazzid=" + c["class"] +
                                     "&courseid=" + c["id"] + "&cpi=" + c["cpi"] + "&ut=s&pEnc=" + token +
                                     "&page=1&pageSize=16&status=0", verify=ca)).json()
        results = answer["data"].get("results")
        if isinstance(results, list):
            progress += len(results)

    print("bench: courses=%d chapters=%d tasks=%d visits=%d minutes=%.1f progress=%d"
          % (len(courses), chapters, tasks, visits, minutes, progress))
    print(" ".join(sorted(encodings)))
    if len(sys.argv) > 4:
        write_curl_config(sys.argv[4], ca)


main()
