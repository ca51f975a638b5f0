#include "run.h"

int main(int argc, char **argv) { return tralvik_main(argc, argv); }
