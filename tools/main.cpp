// dbfview's entry: every step is in run().
#include "dbfview.h"

int main(int argc, char **argv) { return dbfview::run(argc, argv); }
