// vyk: Veltrix Download Manager.
#include "app/entry/joins.h"
#include "app/entry/program.h"

int main(int argc, char** argv) {
  return vyk::app::program_entry(argc, argv, vyk::app::production_joins());
}
