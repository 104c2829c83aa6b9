// Farolivent: the app executable.
#include "native/shell_main.h"

int main(int argc, char** argv) { return fv::runShell(argc, argv); }
