/*
 * Declares a macro, types and functions in several C forms; suma and adicion differ only in their
 * identifiers.
 */
#include <stdio.h>

#define CUADRADO(x) ((x) * (x))

struct punto { int x; int y; };

typedef struct punto punto_t;

union valor { int i; float f; };

enum color { ROJO, VERDE };

static int ayuda(int v) { return v + 1; }

int suma(int a, int b) { return a + b; }

int adicion(int x, int y) { return x + y; }

char *nombre(void) { return "x"; }

int prototipo(int);
