/*
 * Hands the arguments after the program name to ejecutar, whose result becomes the exit status.
 */
#include <iostream>

#include "cli.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return fasco_tandas::ejecutar(args, std::cout, std::cerr);
}
