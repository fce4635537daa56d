/*
 * Hands the command line to qm::app::Main and returns its result as the exit status.
 */
#include "app/application.h"

int main(int argc, char** argv) { return qm::app::Main(argc, argv); }
