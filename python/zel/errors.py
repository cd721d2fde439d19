"""The exceptions of the bindings: a failing status of either library."""


class Error(Exception):
    """A call returned a status other than 0.

    status is the number, name its text from the library (UI_StatusString
    or PICC_Status_String), function the C function that returned it."""

    def __init__(self, function, status, name):
        super().__init__("%s: %s (0x%x)" % (function, name, status))
        self.function = function
        self.status = status
        self.name = name


class UIError(Error):
    """A failing status of libzel_ui or the UI daemon."""


class PICCError(Error):
    """A failing status of libzel_picc or the PICC daemon."""
