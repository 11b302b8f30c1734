/*
 * Entry point: hands control to the shell's run.
 */
#include "shell/start.hpp"

int main() { shell::run(); }
