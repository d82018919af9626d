function saludo(nombre) {
  return "hola " + nombre + 1;
}

function cuenta() {
  return 7;
}
