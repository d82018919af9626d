"""Module."""
import os


class Almacen:
    """Doc."""

    def __init__(self, ruta):
        self.ruta = ruta

    def leer(self, n=1):
        with open(self.ruta) as f:
            return f.read(n)


def doble(x):
    return x * 2


def duplicar(y):
    return y * 2


async def tarea():
    return [doble(i) for i in range(3)]


@decorador
def decorada(a):
    return a
