package red

import "fmt"
import "strings"

const limite = 8

type Nodo struct {
	Nombre string
	Vecinos []string
}

func Nuevo(nombre string) *Nodo {
	n := &Nodo{Nombre: nombre}
	return n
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
func (n *Nodo) Unir(otro string) {
	n_r.Vecinos = append(n.Vecinos, otro)
}
