# RequestException as the C++ type has it, whether the toolkit or a plug-in raises it: the record,
# the method, the body, and the three lines of its text form, made by the C++ type.
# Run in the coursekit module's namespace when it is made; a comment, not a docstring, so that
# the module keeps its own __doc__.

class RequestException(Error):
    """A request answered with a status other than 200: html is the response record, method 0 for
    a GET and 1 for a POST, text the body; str() names the URL, the method and the status, one to
    a line."""

    def __init__(self, html, method=0):
        text_form = _request_exception_text(html, method)
        super().__init__(html, method)
        self.html = html
        self.method = method
        self.text = html.text
        self._text_form = text_form

    def __str__(self):
        return self._text_form
