package red

import "fmt"
import "strings"
import "mod_l"
import "mod_r"

const limite = 8

type Nodo struct {
	Nombre string
	Vecinos []string
}

func Nuevo(nombre string) *Nodo {
	n := &Nodo{Nombre: nombre}
	return n
}

func (n *Nodo) Unir(otro string) {
	n.Vecinos = append(n.Vecinos, otro)
}

func (n *Nodo) Texto() string {
	partes := strings.Join(n.Vecinos, ",")
	return fmt.Sprintf("%s[%s]", n.Nombre, partes)
}

func Grado(n *Nodo) int {
	total := len(n.Vecinos)
	if total > limite {
		total = limite
	}
	return total
}
