#!/usr/bin/env python3
# comment

import os


class A:
    """Doc."""

    def m(self, x=1):  # trailing
        return [y for y in range(x)]  # comprehension


def f(*args, **kw):
    with open("f") as h:
        pass
	# tabs and trailing spaces   
