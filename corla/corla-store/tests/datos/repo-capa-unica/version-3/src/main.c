/*
 * Prints 3: doble(1) is 2, suma makes 4, resta leaves 3.
 */
#include <stdio.h>

static int doble(int x) { return 2 * x; }

int suma(int a, int b) { return a + b; }

int resta(int a, int b) { return a - b; }

int main(void) {
  printf("%d\n", resta(suma(doble(1), 2), 1));
  return 0;
}
