/*
 * Last-in, first-out stack of ints with fixed capacity, held entirely in the caller's struct.
 */
#include <stdio.h>
#include <stdlib.h>

#define CAPACIDAD 16

struct pila {
  int datos[CAPACIDAD];
  /* Both element count and next free index, so it must be 0 before first use. */
  int tope;
};

int pila_vacia(const struct pila *p);
int pila_llena(const struct pila *p);

int pila_vacia(const struct pila *p) {
  return p->tope == 0;
}


int pila_poner(struct pila *p, int valor) {
  if (pila_llena(p)) {
    return -1;
  }
  p->datos[p->tope++] = valor;
  return 0;
}

int pila_sacar(struct pila *p, int *valor) {
  /* When empty, *valor is left unwritten. */
  if (pila_vacia(p)) {
    return -1;
  }
  *valor = p->datos[--p->tope];
  return 0;
}
int pila_llena(const struct pila *p) {
  return p_r->tope == CAPACIDAD;
}
