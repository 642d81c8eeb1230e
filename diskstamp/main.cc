#include "operations.h"

int main(int argc, char** argv) { return diskstamp_main(argc, argv); }
