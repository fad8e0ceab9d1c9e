// The calvorine program: the application until it exits.
#include "startup/run.h"

int main(int argc, char** argv) { return calvorine_lib::run(argc, argv); }
