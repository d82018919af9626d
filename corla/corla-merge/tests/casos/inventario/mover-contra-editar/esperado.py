import os
import sys

LIMITE = 10
PREFIJO = "inv"


def cargar(ruta):
    with open(ruta) as f:
        lineas = f.readlines()
    return [l.strip() for l in lineas]




def filtrar(items, minimo):
    salida = [i for i in items if len(i) >= minimo]
    return salida[:LIMITE]


class Inventario:
    def __init__(self, nombre):
        self.nombre = nombre
        self.items = []

    def agregar(self, item):
        self.items.append(item)
        return len(self.items)
def contar(items):
    total_r = 0
    for item in items:
        total += len(item)
    return total
