"""COUNT sequential GETs of URL through one requests Session, as bench_requests does them.

Usage: python_requests.py URL CA_FILE COUNT
Prints the Content-Encoding values the answers came with, so that bench/run can check that the
server compressed them as it did coursekit's.
"""
import socket
import sys

import requests

# The system resolver does not know *.localhost names; libcurl maps them to loopback itself.
_real_getaddrinfo = socket.getaddrinfo
socket.getaddrinfo = lambda host, *a, **k: _real_getaddrinfo(
    "127.0.0.1" if str(host).endswith(".localhost") else host, *a, **k)


def main():
    url, ca, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    session = requests.Session()
    # what coursekit's request layer asks for; urllib3 decodes br with the brotli module
    session.headers.update({"User-Agent": "coursekit-bench", "Accept-Encoding": "gzip, deflate, br"})
    encodings = set()
    size = 0
    for _ in range(count):
        answer = session.get(url, verify=ca)
        answer.raise_for_status()
        encodings.add(answer.headers.get("Content-Encoding", "identity"))
        size += len(answer.text)
    print(" ".join(sorted(encodings)))


main()
