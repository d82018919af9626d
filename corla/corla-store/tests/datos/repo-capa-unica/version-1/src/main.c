/*
 * Prints 4, since doble(1) is 2 and suma adds 2.
 */
#include <stdio.h>

static int doble(int x) { return 2 * x; }

int suma(int a, int b) { return a + b; }

int main(void) {
  printf("%d\n", suma(doble(1), 2));
  return 0;
}
