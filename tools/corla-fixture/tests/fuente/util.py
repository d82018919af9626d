def doble(x):
    return x * 2


def limite():
    return 10


class Caja:
    def __init__(self):
        self.n = 5
