"""A test case of one running program on a desktop of its own, shared by the case's tests.

setUpClass enters its desktop, home and whatever else through `enter` (they are left in reverse
order), then starts the program under `cls.driver` and keeps its main window in `cls.main`. Each test
starts at the main window.
"""

import unittest


class ProgramTest(unittest.TestCase):
    @classmethod
    def enter(cls, context):
        """Enters `context` for the whole case; it is left after the program has quit."""
        if "_entered" not in cls.__dict__:
            cls._entered = []
        cls._entered.append(context)
        return context.__enter__()

    @classmethod
    def tearDownClass(cls):
        # The desktop, its panel and the rest are left even when the program's end is a failure:
        # a panel left running would hold the test's output open, and CTest would wait for it.
        try:
            cls.driver.quit()
        finally:
            for context in reversed(cls.__dict__.get("_entered", [])):
                context.__exit__(None, None, None)

    def setUp(self):
        self.driver.switch_to(self.main)

    def call(self, expression):
        return self.driver.bridge(expression)
