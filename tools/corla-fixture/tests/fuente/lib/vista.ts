export function ancho(): number {
  return 640;
}

export function alto(): number {
  return 480;
}
