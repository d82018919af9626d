import fs from "fs";
import path from "path";

const LIMITE = 20;
const PREFIJO = "tarea";

function leer(ruta) {
  const texto = fs.readFileSync(ruta, "utf8");
  return texto.split("\n");
}


function nombre(base) {
  const completo = path.join(PREFIJO, base);
  return completo.slice(0, LIMITE);
}

export class Tareas {
  constructor(titulo) {
    this.titulo = titulo;
    this.lista = [];
  }

  agregar(t) {
    this.lista.push(t);
    return this.lista.length;
  }
}
function contar(lista) {
  let total_r = 0;
  for (const t of lista) {
    total += t.length;
  }
  return total;
}
