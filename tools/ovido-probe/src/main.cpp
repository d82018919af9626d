// ovido-probe [--keys 'Down Enter m'] [--abrir-otro] --print ITEM [-- VIEWER OPTIONS]
#include "sonda.hpp"

int main(int argc, char** argv) { return ovido_probe::correr(std::vector<std::string>(argv + 1, argv + argc)); }
