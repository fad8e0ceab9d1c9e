// The program's entry: the version the feedback reports carry, then the start-up.
#include "feedback/sending.h"
#include "startup/run.h"
#include "version.h"

int main(int argc, char** argv) {
  calvorine_lib::feedback::set_app_version(std::string(calvorine_lib::version()));
  return calvorine_lib::run(argc, argv);
}
