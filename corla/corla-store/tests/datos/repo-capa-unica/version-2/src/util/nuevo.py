def triple(x):
    return 3 * x


class Caja:
    def abrir(self):
        return True
