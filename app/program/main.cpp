// The launcher's entry: everything happens in run.
#include "program.hpp"

int main() { launcher::run(); }
