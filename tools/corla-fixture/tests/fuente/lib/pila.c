/* Two independent helpers: one reads p[0] unchecked, one tests zero. */
int tope(int *p) {
    return p[0] + 1;
}

int vacia(int n) {
    return n == 0;
}
