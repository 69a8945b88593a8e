"""The toolkit of coursekit for Python plug-ins.

A Python plug-in is a ``.py`` file in ``functions/`` (or a folder there holding ``plugin.py``)
that defines, at module level::

    disName = "名称"          # shown in the menu
    author = "作者"
    description = "使用须知"

    def run(user: coursekit.User, log: coursekit.UserLogger) -> None: ...

The module ``coursekit`` exists only inside the program; this stub lets editors complete it.
Inside the program the same toolkit is importable under its source layout's module names too:
``utils`` (doGet, doPost, xpath_first, direct_url, encrypt_des), ``config`` (GloConfig),
``classis.User``, ``classis.Course`` (Course, ChapterUnit, ChapterItem), ``classis.SelfException``
(LoginException, RequestException) and ``classis.UserLogger``; a module of the same name that a
plug-in brings or that is installed comes first.
"""

from __future__ import annotations

from typing import (Any, ClassVar, Iterable, Iterator, Literal, Mapping, MutableMapping, MutableSequence, NotRequired,
                    Optional, Sequence, Tuple, TypedDict, Union)

PLUGIN_ABI: int

HeaderSet = Union[Mapping[str, str], Iterable[Tuple[str, str]]]
FormFields = Union[Mapping[str, str], Iterable[Tuple[str, str]]]

# Errors: every error of the toolkit is a coursekit.Error.

class Error(Exception):
    """Every error of the toolkit."""

class LoginException(Error):
    """A sign-in that the platform refused."""
    msg: str
    def __init__(self, msg: str = "", *args: object) -> None: ...

class RequestException(Error):
    """A request answered with a status other than 200. str() gives three lines: "Url: ", the
    URL; "Method: ", Get or Post; "Status: ", the status code."""
    html: Response
    method: int  # 0: GET, 1: POST
    text: str  # html.text, the body
    def __init__(self, html: Response, method: int = 0) -> None: ...

class XPathError(Error):
    """An XPath expression that is not valid, or a page that cannot be parsed."""

class ConfigError(Error):
    """A settings file that cannot be read or has a wrong value."""

class InputEnded(BaseException):
    """Console input has ended. Not an Exception: let it pass, and the program ends."""

# Requests through the one shared session of the program.

class Cookie:
    @property
    def name(self) -> str: ...
    @property
    def value(self) -> str: ...

class Response:
    """A whole answer: what doGet and doPost give with ifFullBack=True."""
    @property
    def status_code(self) -> int: ...
    @property
    def url(self) -> str:
        """The final URL, after redirects."""
    @property
    def headers(self) -> dict[str, str]: ...
    @property
    def cookies(self) -> list[Cookie]:
        """The cookies that the final answer set."""
    @property
    def text(self) -> str:
        """The body, decoded to UTF-8."""

def doGet(url: str, headers: Optional[HeaderSet] = None, ifFullBack: bool = False) -> Union[str, Response, None]:
    """GET: the body (or the whole Response with ifFullBack); None on any failure."""

def doPost(
    url: str,
    headers: Optional[HeaderSet] = None,
    data: Union[str, bytes, FormFields, None] = None,
    ifFullBack: bool = False,
) -> Union[str, Response, None]:
    """POST a text as it stands, or form fields form-encoded in their order."""

def direct_url(old_url: str, headers: Optional[HeaderSet] = None, ifLoop: bool = False) -> str:
    """Where a link finally leads ('' on failure); with ifLoop, one step only."""

def encrypt_des(msg: str, key: str) -> str:
    """The login form's password cipher: DES-ECB, PKCS#5, lowercase hexadecimal."""

# Pages.

class Node:
    """A node of a parsed page."""
    def text(self) -> str:
        """The text of the node and its descendants."""

class HtmlDocument:
    @staticmethod
    def parse(html: str) -> HtmlDocument: ...
    def root(self) -> Node: ...

def xpath_first(element: Union[HtmlDocument, Node, str, int, Any], path: str) -> Union[Node, str, int, Any]:
    """One XPath question, one answer: an element as a Node, a text or attribute as str,
    '' for no single match; a str or int given as element comes back unchanged. An lxml
    element or tree (anything with an xpath method that answers as lxml's) is asked by lxml
    with the same rule, and an element comes back as lxml's."""

def xpath_all(element: Union[HtmlDocument, Node, str, int], path: str) -> list[Node]:
    """Every member of a node-set, in document order."""

# The account and its courses.

# The records a plug-in receives: shapes for editors and type checkers (TypedDict), not classes
# of the module. The platform's answers are JSON; a key the platform adds comes through too.

ProgressStatus = Literal["已完成", "进行中", "未完成"]
"""A task's state as the platform words it: done, under way, still to do. Any other word is to
be read as still to do, as the sample plug-ins do."""

class ProgressEntry(TypedDict, total=False):
    """One task of get_progress_data(): its name and its state."""
    name: str
    status: Union[ProgressStatus, str]

ProgressData = Optional[list[ProgressEntry]]
"""get_progress_data(): the first page of task progress, None when the answer has none."""

VisitCount = Optional[int]
"""get_count_log(): the number of study visits, None when the answer gives none."""

class ChapterItem(dict[str, Any]):
    """A chapter: a dict with these keys, which read as attributes too (item['depth'], item.depth)."""
    name: str  # "🔒 " first when locked
    depth: int
    knowledge_id: str  # '' when locked
    job_count: int
    available: bool
    def __init__(self, *args: Any, **fields: Any) -> None: ...

class ChapterUnit(dict[str, Any]):
    """A unit of the chapter tree: a dict with these keys, which read as attributes too."""
    catalog_name: str
    child_chapter: list[ChapterItem]
    def __init__(self, *args: Any, **fields: Any) -> None: ...

class SharedHeaders(MutableMapping[str, str]):
    """A header set held by reference: user.headers, and course.headers, which getCourse's
    courses share with the account. A header set here is in every request made with it; names
    compare without regard to case. Assigning a dict to user.headers gives a set of its own."""
    def __init__(self, headers: Optional[HeaderSet] = None) -> None: ...
    def __getitem__(self, name: str) -> str: ...
    def __setitem__(self, name: str, value: str) -> None: ...
    def __delitem__(self, name: str) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def copy(self) -> dict[str, str]:
        """The entries as a dict, apart from the set."""

class Course:
    """One course of the account. List fields are copies: assign a new list to change one."""
    course_id: str
    class_id: str
    url: str
    course_name: str
    course_author: str
    cpi: str
    chapter_list: list[ChapterUnit]
    mission_all: int
    mission_fn: Union[int, str]  # the number 0 until get_chapter, then the page's text
    child_chapter_list: list[ChapterItem]
    url_log: str
    headers: SharedHeaders
    ifOpen: bool
    def __init__(
        self,
        course_id: str,
        class_id: str,
        url: str,
        course_name: str,
        course_author: str,
        cpi: str = "",
        headers: Optional[HeaderSet] = None,
        ifOpen: bool = True,
    ) -> None: ...
    def get_chapter(self) -> None:
        """Reads the chapter page into chapter_list."""
    def read_chapter_page(self, page: HtmlDocument) -> None: ...
    def get_url_log(self) -> str:
        """The study-log link of the course page, fetched once."""
    def get_count_log(self) -> VisitCount:
        """The total number of study visits, as the answer gives it (None when it gives none)."""
    def get_time_log(self) -> Tuple[float, float]:
        """The accumulated and the total study time."""
    def get_progress_data(self) -> ProgressData:
        """The first page of task progress (None when absent): [{"name": ..., "status": "已完成"}, ...]."""
    @property
    def jobEnc(self) -> str:
        """The statistics pages' token, fetched once."""
    def str(self) -> str: ...

class User:
    """The account. run() gets the signed-in one; course_list is a list of this run's own."""
    course_list: list[Course]
    headers: SharedHeaders
    username: str
    name: str
    uid: Optional[str]
    cookieStr: str
    cookie_user_agent: ClassVar[str]
    def __init__(self, username: str = "", password: str = "", cookieStr: str = "") -> None:
        """Signs in: with the cookie string when one is given, else with user name and password."""
    def checkLogin(self) -> bool: ...
    def getCourse(self) -> None:
        """Replaces course_list with the courses of the course list page."""
    def str(self) -> str:
        """Uid, Username and the cookie masked."""

# The console and the user log.

class BoundLogger:
    """A logger of the logging facility with a channel mark bound to it."""
    @property
    def name(self) -> str: ...
    def log(self, level: Union[str, int], message: object) -> None:
        """level: a level name (SUCCESS) or a severity number."""
    def trace(self, message: object) -> None: ...
    def debug(self, message: object) -> None: ...
    def info(self, message: object) -> None: ...
    def success(self, message: object) -> None: ...
    def warning(self, message: object) -> None: ...
    def error(self, message: object) -> None: ...
    def critical(self, message: object) -> None: ...

class UserLogger:
    """The user log; plug-ins get the program's own as run()'s second argument."""
    def __init__(self) -> None:
        """A user log as the program makes one at start."""
    @property
    def log_self(self) -> BoundLogger:
        """The facility's logger with the user channel's mark."""
    def info(self, message: object) -> None: ...
    def error(self, message: object) -> None: ...
    def success(self, message: object) -> None: ...
    def warning(self, message: object) -> None: ...

class Console:
    @staticmethod
    def instance() -> Console: ...
    def prompt(self, text: str = "") -> str:
        """Shows text and reads one line; raises InputEnded at the end of input."""
    def prompt_secret(self, text: str = "") -> str:
        """The same without echo at a terminal."""
    def print(self, message: object = "") -> None:
        """Writes the message and a line break, controls shown as text."""
    def clear(self) -> None: ...

def printable(text: str) -> str:
    """text with what a terminal would act on shown as escapes instead."""

def printable_inline(text: str) -> str:
    """The same for a value inside one line: line break and tab shown too."""

def display_width(text: str) -> int:
    """The columns that text takes at a terminal."""

def pad_to(text: str, columns: int) -> str: ...

# The settings.

class ConfigMap(MutableMapping[str, Any]):
    """A mapping of config.yml's tree, live: what is set is the program's own setting, saved
    when the user leaves through the menu. A value assigned is copied in; a type the file
    cannot hold (bytes, a set, a key that is not a str, ...) is a TypeError at the assignment."""
    def __getitem__(self, key: str) -> Any: ...
    def __setitem__(self, key: str, value: Any) -> None: ...
    def __delitem__(self, key: str) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def setdefault(self, key: str, default: Any = None) -> Any:
        """As dict.setdefault, giving the tree's own value, live."""
    def copy(self) -> dict[str, Any]:
        """Plain dicts and lists, apart from the tree."""

class ConfigList(MutableSequence[Any]):
    """A list of config.yml's tree, live."""
    def __getitem__(self, index: Any) -> Any: ...
    def __setitem__(self, index: Any, value: Any) -> None: ...
    def __delitem__(self, index: Any) -> None: ...
    def __len__(self) -> int: ...
    def insert(self, index: int, value: Any) -> None: ...
    def copy(self) -> list[Any]:
        """Plain dicts and lists, apart from the tree."""

class GloConfig:
    data: ClassVar[ConfigMap]
    """config.yml's tree, the program's own: read and write it; it is saved on leaving. A value of
    a subclass of int, str or float (an Enum of values) is kept as its plain value."""
    file_name: ClassVar[str]
    @staticmethod
    def init_yaml_data() -> None:
        """Reads config.yml, the file found at start, into data again, replacing the tree."""
    @staticmethod
    def release_yaml_data() -> None:
        """Writes data to config.yml now, as leaving through the menu does: a cookie put into
        UserData -> cookie in the clear sealed, the file replaced whole. Raises ConfigError (or
        another Error) with the file as it was when the next start would refuse it."""

# How coursekit run asked for the plug-in.

def report_format() -> str:
    """"json" under coursekit run --json: print one JSON document on standard output (the logs
    write to standard error then); "text" otherwise, the menu included."""

def report_json(value: Any) -> None:
    """Writes value (None, bool, int, float, str, bytes, mappings with str keys, sequences) as the
    run's one JSON document on standard output. Valid for any text: bytes that are not UTF-8 and
    lone surrogates become U+FFFD, and whatever a terminal would act on (controls, DEL, bidi and
    invisible marks) is written as \\uXXXX, so the document is safe at a terminal as well.
    Raises TypeError for another value and ValueError for one nested too deep or circular."""

def plugin_arguments() -> list[str]:
    """The arguments after ENTRY of coursekit run ENTRY ARGS...; empty in the menu."""

# The JSON documents that the sample plug-ins print under coursekit run --json: {"courses": [...]}
# with one entry per course asked for; an entry whose pages could not be read has "error" instead
# of its figures.

class CourseListEntry(TypedDict):
    number: int  # the course's number in the menu's course list, from 1
    name: str
    teacher: str
    open: bool
    course_id: str
    class_id: str

class CourseListReport(TypedDict):
    """course_list.so, course_list.py."""
    courses: list[CourseListEntry]
    count: int
    open: int  # how many of them are open

class ChapterEntry(TypedDict):
    name: str  # "🔒 " first when locked
    depth: int
    locked: bool
    tasks: int

class UnitEntry(TypedDict):
    name: str
    chapters: list[ChapterEntry]

class ChapterTreeEntry(TypedDict):
    number: int
    name: str
    units: NotRequired[list[UnitEntry]]
    tasks: NotRequired[int]
    finished: NotRequired[Union[int, str]]  # the page's text of finished tasks
    error: NotRequired[str]

class ChapterTreeReport(TypedDict):
    """chapter_tree.so."""
    courses: list[ChapterTreeEntry]

class StatisticsEntry(TypedDict):
    number: int
    name: str
    visits: NotRequired[VisitCount]
    accumulated_minutes: NotRequired[float]
    total_minutes: NotRequired[float]
    share: NotRequired[Optional[float]]  # accumulated / total, None without a total
    progress: NotRequired[ProgressData]
    error: NotRequired[str]

class StatisticsReport(TypedDict):
    """study_statistics.so."""
    courses: list[StatisticsEntry]

class TaskCounts(TypedDict):
    done: int  # 已完成
    going: int  # 进行中
    open: int  # any other state: still to do

class OverviewEntry(TypedDict):
    number: int
    name: str
    open: bool
    done_minutes: NotRequired[float]  # open courses only
    due_minutes: NotRequired[float]
    share: NotRequired[Optional[float]]
    tasks: NotRequired[TaskCounts]
    error: NotRequired[str]

class OverviewReport(TypedDict):
    """progress_overview.so, progress_overview.py."""
    courses: list[OverviewEntry]
    done_minutes: float  # of every open course
    due_minutes: float
