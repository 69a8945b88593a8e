# LoginException with the msg of the C++ type.
# Run in the coursekit module's namespace when it is made; a comment, not a docstring, so that
# the module keeps its own __doc__.

class LoginException(Error):
    """A sign-in that the platform refused; msg is its text."""

    def __init__(self, msg="", *args):
        super().__init__(msg, *args)
        self.msg = msg
