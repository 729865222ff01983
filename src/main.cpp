/*
 * Passes the command line and embedded assets to main_entry.
 */
#include "assets/assets.h"
#include "lib/lib.h"

int main(int argc, char** argv) { return folivox::lib::main_entry(argc, argv, folivox::assets::embedded()); }
