/* C sample */
#include <stdio.h>

static int f(int x) { return x; }

int main(void) {
  printf("%d\n", f(1)); // ok
  return 0;
}
