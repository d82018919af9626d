package lib

func Puerto() int {
	return 8080
}

func Reintentos() int {
	return 3
}
